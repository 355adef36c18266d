// Test binding of the connection layer's tests (generated at build time).
//gsoap t service name:      soapcl_test_
//gsoap t service style:     rpc
//gsoap t service encoding:  encoded
//gsoap t service namespace: http://soapcl.test/2006/t
//gsoap t schema namespace:  http://soapcl.test/2006/t

// mode: 0 answers at once, 1 waits for the other callers (concurrency
// probe), 2 waits until the test opens its gate
struct t__echoResponse { char *text; };
int t__echo(char *text, int mode, struct t__echoResponse *r);

struct t__loginResponse { char *token; };
int t__login(char *user, char *password, struct t__loginResponse *r);

// one-way: the server queues an event of class 1 << code
int t__notify(int code, int seq, char *text, void);

// the server answers with the fault for an unknown operation
struct t__unknownResponse { int unused; };
int t__unknown(struct t__unknownResponse *r);

// the server answers with a receiver fault of this text
struct t__failResponse { int unused; };
int t__fail(char *text, struct t__failResponse *r);
