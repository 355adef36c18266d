// Registration of a 64 MiB combined firmware file (its digest, signature check, split and rows)
// beside `openssl dgst -md5` over the same file in the same run, both as MiB per second.  Needs
// the private server's environment, as the database benchmarks do (scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vorn_bench_ratio.h"
#include "vorn_core_database_internal.h"
#include "vorn_core_database_test.h"
#include "vorn_core_download_registration.h"
#include "vorn_core_download_test_files.h"
#include "vorn_db_test.h"

namespace {

// Sets both the size of the file that main builds and the items counted per iteration, so items
// per second read as MiB per second in both benchmarks.
const int64_t file_mib = 64;
// Taken from the database manager in main before the benchmarks run and given back before that
// manager is reset.
vorn_core_database_connection *pooled = nullptr;
// Points to a local of main, so it is valid only while main runs.
download_test::temp_dir *root = nullptr;

void fail(const char *what)
{
    std::fprintf(stderr, "bench_vorn_core_download_registration: %s\n", what);
    std::exit(1);
}

// The path and file name must match the file and the core_ftp_files row that main creates. Every
// iteration registers the same file again.
void BM_RegisterCombinedFile(benchmark::State &state)
{
    vorn_core_download_ftp_file request{};
    std::snprintf(request.ftp_file_identifier.path, sizeof request.ftp_file_identifier.path, "fw");
    std::snprintf(request.ftp_file_identifier.filename, sizeof request.ftp_file_identifier.filename,
                  "bundle.tamsu");
    for (auto _ : state)
        if (vorn_core_download_register_file(pooled, root->path().c_str(), &request) != 0)
            state.SkipWithError("registration failed");
    state.SetItemsProcessed(state.iterations() * file_mib);
}

// The time includes starting a shell and openssl. The quotes keep paths with spaces in one piece.
void BM_OpensslDgstMd5(benchmark::State &state)
{
    const std::string command = std::string("'") + VORN_OPENSSL_COMMAND + "' dgst -md5 '" + root->path() +
                                "/fw/bundle.tamsu' >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("openssl dgst failed");
    state.SetItemsProcessed(state.iterations() * file_mib);
}

// Real time is used because the openssl work happens in a child process, whose CPU time this
// process's own clock would not show.
BENCHMARK(BM_RegisterCombinedFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpensslDgstMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    vorn_db_test::PrivateDatabase database;
    vorn_db_test::Connection db;
    std::string error;
    if (!database.create(error) || !db.open(error))
        fail(error.c_str());
    vorn_core_database_credentials credentials = vorn_core_database_test::credentials();
    // The order matters: the manager must be initialised and started before it can lend a
    // connection, and the first failure stops the chain.
    if (!vorn_core_database_test::ensure_system_registrar() || valt_vorn_core_database_init(&credentials) != 0 ||
        valt_vorn_core_database_start() != 0 || valt_vorn_core_database_get_connection(&pooled) != 0)
        fail("the database manager did not start");

    // Two sub-files of 32 MiB each, less their headers.
    download_test::temp_dir tree, work;
    root = &tree;
    const size_t headers = 32 * 4 + 128;
    // The headers are taken as 256 bytes, half for each sub-file: 33554432 - 128 = 33554304 bytes
    // per body.
    const size_t body = (static_cast<size_t>(file_mib) << 20) / 2 - headers / 2;
    std::string first = "R4.1 P7 D2\n", second = "R1.0 P3 D1\n";
    // Resizing keeps the first line and pads the rest up to the length that the size tag states.
    first.resize(body, 'a');
    second.resize(body, 'b');
    const std::string size_tag = "SZ" + std::to_string(body);
    std::string file = download_test::sign(
        download_test::combined_payload({"ML1 NI2 FV5.6.7"}, {{{"SL1 DF2 EX1 SV4.1.17 " + size_tag}, first},
                                                              {{"SL1 DF1 EX1 SV1.0.3 " + size_tag}, second}}),
        work.path());
    std::filesystem::create_directories(tree.path() + "/fw");
    download_test::write_file(tree.path() + "/fw/bundle.tamsu", file);
    if (db.exec("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (1, 'fw', 'bundle.tamsu')") !=
        SQL_SUCCESS)
        fail(db.diagnostics().c_str());

    // The two names must equal the registered benchmark functions, or there is nothing to form the
    // ratio from.
    int rc = vorn_bench::run_with_ratios(
        argc, argv,
        {{"registration of a 64 MiB combined file against openssl dgst -md5, MiB", "BM_RegisterCombinedFile",
          "BM_OpensslDgstMd5", {""}}});
    // The status is kept in rc so that the connection goes back and the manager is reset whatever
    // the run gave.
    valt_vorn_core_database_free_connection(pooled);
    valt_vorn_core_database_reset();
    return rc;
}
