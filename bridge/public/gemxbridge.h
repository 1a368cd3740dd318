/* gemxbridge.h: the interface of libgemxbridge for client programs.
 *
 * The library has two exports: invoke_gemx_ui, and gemx_ui_last_failure,
 * which says why the calling thread's last call failed. A client either
 * links the library (CMake: find_package(gemxbridge) and the target
 * gemxbridge::gemxbridge; pkg-config: gemxbridge) and calls the functions,
 * or loads the library at run time and looks the names up, calling them
 * through gemx_invoke_ui_fn and gemx_ui_last_failure_fn. Plain C, usable
 * from C and C++.
 *
 * Where the library is: POSIX <prefix>/lib/libgemxbridge.so, Windows
 * <prefix>\bin\libgemxbridge.dll. It starts the service program from the
 * same product tree (<prefix>/bin/gemx_pkl_service), so the tree must stay
 * whole: the library cannot be copied out of it on its own. */
#ifndef GEMXBRIDGE_H
#define GEMXBRIDGE_H

#include <stddef.h>

/* GEMXBRIDGE_CALL: the export's calling convention, the platform's default
 * C one, in which the caller removes the arguments after the call (cdecl on
 * 32-bit Windows). The exported name is the plain "invoke_gemx_ui", without
 * decoration (and so is "gemx_ui_last_failure"). Spelled out so that a client compiled with another default
 * convention (for instance /Gz) still calls the export correctly. */
#if defined(_WIN32)
#define GEMXBRIDGE_CALL __cdecl
#else
#define GEMXBRIDGE_CALL
#endif

/* GEMXBRIDGE_API: how the declaration is marked. The library's own build
 * defines GEMXBRIDGE_BUILDING_LIBRARY and exports the function; a Windows
 * client imports it from the DLL; elsewhere nothing is needed. */
#if defined(GEMXBRIDGE_BUILDING_LIBRARY)
#if defined(_WIN32)
#define GEMXBRIDGE_API __declspec(dllexport)
#else
#define GEMXBRIDGE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define GEMXBRIDGE_API __declspec(dllimport)
#else
#define GEMXBRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The operation ids the service knows. An id outside this list is sent as
 * it is and the service answers it with 1. */
enum gemx_operation {
    GEMX_OP_NONE = 0, /* no operation: starts the service, answers 0 */
    GEMX_OP_DELIVER = 1,
    GEMX_OP_FIND_MERGE = 2,
    GEMX_OP_HISTORY = 3, /* one history per pathname operand */
    GEMX_OP_REBASE = 4,
    GEMX_OP_UPDATE = 5,
    GEMX_OP_VTREE = 6
};

/* The results invoke_gemx_ui gives. */
enum gemx_result {
    GEMX_RESULT_SUCCESS = 0, /* the service carried the operation out */
    GEMX_RESULT_FAILURE = 1  /* the bridge failed at some step (no service
                                could be started or reached, an answer that
                                is not well formed), or the service refused
                                the request or the operation failed */
};

/* invoke_gemx_ui: hands one operation to the calling user's launcher
 * service and returns its answer.
 *
 * client_kind  identifies the calling client; every value reaches the same
 *              service.
 * op_id        the operation, one of enum gemx_operation.
 * args         the operation's argument string: NUL-terminated 8-bit text,
 *              never null, possibly empty. Words are separated by blanks;
 *              a word holding a blank or a tab, or an empty word, is put in
 *              double quotes. Relative pathnames are resolved against the
 *              caller's current directory.
 *
 * Starts the service (hidden, from the library's own product tree) when it
 * does not run, and blocks until the answer has come. Returns
 * GEMX_RESULT_SUCCESS (0) or GEMX_RESULT_FAILURE (1); any other integer is
 * one the service sent back and is passed on unchanged. Never throws or
 * ends the process.
 *
 * Threads: any thread of the host may call, and any number of calls may
 * run at once, on as many threads; each goes over a connection of its
 * own, and the service serves each on a thread of its own. A call blocks
 * its thread until the answer has come: while the service runs, about the
 * time of a local round trip; when the call starts it, until it says it
 * serves (milliseconds; a start that fails fails the call at once); when
 * a running service is busy, up to the pipe client's schedule (25 waits
 * of 10 seconds, each followed by a pause of up to 5). No call is ever
 * cancelled: a host that must not block calls from a thread of its own.
 *
 * What the library keeps between calls: the client kind of the latest
 * call (every value reaches the same service), the trace's state (below),
 * and, per thread, the reason gemx_ui_last_failure gives. Nothing of a
 * call's connection, place or answer outlives it.
 *
 * Tracing: when the environment variable KESTRIN_GEMXBRIDGE_TRACE_DIR
 * names a folder, the first call of the process writes a trace log there;
 * calls that other threads run meanwhile, and later calls, are not
 * traced. */
GEMXBRIDGE_API int GEMXBRIDGE_CALL invoke_gemx_ui(int client_kind, int op_id, const char *args);

/* The type of invoke_gemx_ui, for a client that loads the library at run
 * time (dlopen/dlsym, LoadLibrary/GetProcAddress) and calls it through a
 * pointer: the pointer's type carries the calling convention. */
typedef int(GEMXBRIDGE_CALL *gemx_invoke_ui_fn)(int client_kind, int op_id, const char *args);

/* gemx_ui_last_failure: why the calling thread's last call of
 * invoke_gemx_ui returned GEMX_RESULT_FAILURE, when the library knows it
 * itself: the service could not start (in the service's own words, or the
 * system's: its loader's, with how the program ended), or something on
 * disk stands in its way. Empty when that call succeeded, when the
 * failure was the service's answer, or when the library knows no more than
 * its trace shows.
 *
 * Why the service answered a call with failure is not given here: the
 * answer carries only the number, and the service's reason is in its log
 * (gemx_pkl_service.log in the user's private temporary folder), one line
 * a failed call, "<UTC stamp> [<service pid>] caller <pid>: <operation>
 * failed: <reason>", written before the answer is sent. A host whose
 * calls do not fail at the same moment on several of its threads can read
 * it there, as the gemx client does: the newest line naming its own
 * process id, stamped no earlier than the call began. The library does
 * not read it itself: a failed call would pay for reading the log, and the
 * lines of one process's concurrent calls cannot be told apart.
 *
 * Copies the text, NUL-terminated, into buffer (at most size bytes, cut at
 * a character boundary of UTF-8 when it does not fit; nothing is written
 * when buffer is null or size is 0) and returns the text's whole length,
 * so that a caller can tell it was cut and ask again with a larger buffer.
 * Each thread has its own: calls on other threads never change it. The
 * text has no control characters. Never fails. */
GEMXBRIDGE_API size_t GEMXBRIDGE_CALL gemx_ui_last_failure(char *buffer, size_t size);

/* The type of gemx_ui_last_failure, for a client that looks it up at run
 * time. A library older than this one has no such export: a client that
 * finds none goes on without the reason. */
typedef size_t(GEMXBRIDGE_CALL *gemx_ui_last_failure_fn)(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
