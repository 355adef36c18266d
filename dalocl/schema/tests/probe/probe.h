// A second, small SOAP binding for the test program that stands in for the daemon: it carries its own
// generated dispatchers and a static copy of the run time, beside the library's shared one.
//gsoap probe service name:      valt_vornprobe_
//gsoap probe service style:     rpc
//gsoap probe service encoding:  encoded
//gsoap probe service namespace: urn:vorn-probe
//gsoap probe schema namespace:  urn:vorn-probe
//gsoap probe schema form:       unqualified

struct probe__faultInfo {
    char *text 1;
    int code 1;
};
struct probe__pingResponse {
    char *text;
};
int probe__ping(char *text, struct probe__pingResponse *r);
