// An independent client of the vorncore service, as a web front end would write one: the npm
// package "soap" builds it from the generated WSDL alone and speaks SOAP 1.2 over TLS with a client
// certificate. Runs the calls given as JSON and prints one line per call:
//   <operation>\t<ok|fault|error>\t<fault code or response as JSON>\t<fault reason>
// Usage: node frontend_client.js <wsdl> <endpoint> <ca> <certificate and key> <pass phrase file> <calls JSON>
// (an empty <certificate and key> presents no certificate).
'use strict';
const fs = require('fs');
const soap = require('soap');

async function main() {
    const [wsdl, endpoint, ca, keyfile, passfile, callsJson] = process.argv.slice(2);
    const pem = keyfile ? fs.readFileSync(keyfile) : null;
    const client = await soap.createClientAsync(wsdl, { forceSoap12Headers: true, endpoint });
    client.setSecurity(new soap.ClientSSLSecurity(pem, pem, fs.readFileSync(ca), {
        passphrase: fs.readFileSync(passfile, 'utf8').trim(),
        rejectUnauthorized: true,
        checkServerIdentity: () => undefined, // the service is reached by address
    }));
    const described = client.describe();
    const service = Object.keys(described)[0];
    const port = Object.keys(described[service])[0];
    console.log(['operations', 'ok', Object.keys(described[service][port]).join(','), ''].join('\t'));
    for (const call of JSON.parse(callsJson)) {
        try {
            const [result] = await client[call.op + 'Async'](call.args);
            console.log([call.op, 'ok', JSON.stringify(result === null || result === undefined ? {} : result), ''].join('\t'));
        } catch (err) {
            const fault = err && err.root && err.root.Envelope && err.root.Envelope.Body && err.root.Envelope.Body.Fault;
            if (fault) {
                const code = fault.Code && fault.Code.Value;
                const reason = fault.Reason && fault.Reason.Text;
                const text = (v) => (v && typeof v === 'object' && '$value' in v ? v.$value : v);
                console.log([call.op, 'fault', text(code), text(reason)].join('\t'));
            } else {
                console.log([call.op, 'error', String(err && err.message).replace(/\s+/g, ' '), ''].join('\t'));
            }
        }
    }
}

main().catch((err) => {
    console.log(['client', 'error', String(err && err.stack).replace(/\s+/g, ' '), ''].join('\t'));
    process.exitCode = 1;
});
