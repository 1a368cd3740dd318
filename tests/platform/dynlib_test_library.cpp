// The library the dynamic-loading tests load: one export with a known
// answer.
extern "C" int kestrin_dynlib_answer() { return 42; }
