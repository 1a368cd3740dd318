// The connection worker: one thread per connection reads the request,
// carries it out through the operation adapters and writes the answer.
#pragma once

#include <cstddef>
#include <string>

#include "pipe.h"

// The largest request a worker keeps. A longer one is answered with 1 and
// the rest of it is not read.
inline constexpr std::size_t kRequestLimit = std::size_t{16} * 1024 * 1024;

// Thread procedure of one connection: block is a heap-allocated
// platform::PipeInstance that the worker owns from its start. It answers
// 0 or 1 (1 also for a request too large to keep, and for anything a
// request makes fail unexpectedly), then ends the connection so that the
// client still gets the answer, and closes the instance.
void com_worker(void *block);

// Reads one whole message from the instance in chunks of at most 4095
// bytes; each chunk is kept up to its first NUL. On a read error it returns
// what it has so far. *too_large is set when the message passes
// kRequestLimit; reading then stops and the rest is not kept.
std::string read_request(platform::PipeInstance &instance, bool *too_large);

// Takes a request apart and carries it out with the helper handle: 0 or 1.
int proc_req(std::string message);
