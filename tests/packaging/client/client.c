/* A client of the installed bridge: calls invoke_gemx_ui through the
 * public header, directly and through its pointer type, and checks the
 * answers. Exit 0 when every answer is the expected one. */
#include <stdio.h>

#include <gemxbridge.h>

/* The pointer type must match the declaration, calling convention
 * included: assigning the function to it does not compile otherwise. */
static const gemx_invoke_ui_fn invoke_through_pointer = invoke_gemx_ui;

struct call_case {
    const char *what;
    int op_id;
    const char *args;
    int expected;
};

int main(void) {
    /* The first call starts the service from the installed tree; the
     * unknown operation is refused by the service, not by the bridge. */
    static const struct call_case cases[] = {
        {"no operation", GEMX_OP_NONE, "", GEMX_RESULT_SUCCESS},
        {"an unknown operation id", 99, "", GEMX_RESULT_FAILURE},
        {"a bad option for deliver", GEMX_OP_DELIVER, "-no-such-option", GEMX_RESULT_FAILURE},
    };
    int failures = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct call_case *c = &cases[i];
        int direct = invoke_gemx_ui(0, c->op_id, c->args);
        int through_pointer = invoke_through_pointer(0, c->op_id, c->args);
        printf("%-26s direct %d, through the pointer %d (expected %d)\n", c->what, direct, through_pointer,
               c->expected);
        if (direct != c->expected || through_pointer != c->expected) ++failures;
    }
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
