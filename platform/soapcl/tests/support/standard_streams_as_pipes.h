/* Test support: the process's standard input and output as pipes for a
 * scope, to show that nothing reads or writes them. */
#ifndef STANDARD_STREAMS_AS_PIPES_H
#define STANDARD_STREAMS_AS_PIPES_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// The process's standard input and output as pipes for the scope: input holds bytes that nobody
// may read, output must stay empty.  Nothing of gtest's may be printed meanwhile.
class StandardStreamsAsPipes {
  public:
    StandardStreamsAsPipes()
    {
        fflush(stdout);
        if (pipe2(in_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(out_, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        ok_ = write(in_[1], kUnread, sizeof kUnread) == static_cast<ssize_t>(sizeof kUnread);
        saved_in_ = dup(STDIN_FILENO);
        saved_out_ = dup(STDOUT_FILENO);
        ok_ = ok_ && saved_in_ >= 0 && saved_out_ >= 0 && dup2(in_[0], STDIN_FILENO) == STDIN_FILENO &&
              dup2(out_[1], STDOUT_FILENO) == STDOUT_FILENO;
    }
    ~StandardStreamsAsPipes()
    {
        restore();
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0)
                close(fd);
    }
    StandardStreamsAsPipes(const StandardStreamsAsPipes &) = delete;
    StandardStreamsAsPipes &operator=(const StandardStreamsAsPipes &) = delete;

    // Puts the streams back; then whether they were set up, nothing was written to the output and
    // the input's bytes are all still there.
    bool untouched()
    {
        restore();
        char buffer[64];
        const ssize_t written = read(out_[0], buffer, sizeof buffer);
        const ssize_t left = read(in_[0], buffer, sizeof buffer);
        return ok_ && written < 0 && errno == EAGAIN && left == static_cast<ssize_t>(sizeof kUnread);
    }

  private:
    void restore()
    {
        if (saved_in_ >= 0) {
            dup2(saved_in_, STDIN_FILENO);
            close(saved_in_);
            saved_in_ = -1;
        }
        if (saved_out_ >= 0) {
            dup2(saved_out_, STDOUT_FILENO);
            close(saved_out_);
            saved_out_ = -1;
        }
    }

    static constexpr char kUnread[] = "<unread answer/>";
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    int saved_in_ = -1;
    int saved_out_ = -1;
    bool ok_ = false;
};

#endif
