// The calls in flight: counted from the listener's hand-over of a
// connection to the end of its worker, so a service that ends on purpose
// can let them finish first. Safe from any thread.
#pragma once

#include <chrono>

// One more call is in flight; the listener counts it before its worker
// starts.
void call_started();

// A call's worker has ended (or never started).
void call_finished();

// Waits until no call is in flight or limit has passed; returns how many
// are still in flight then.
int wait_for_calls_in_flight(std::chrono::milliseconds limit);
