#pragma once

namespace orivance {

// Keeps the calling thread, and every thread and process it starts from then on, to the one CPU
// it is running on. A device's event crosses half a dozen threads of the kiosk and its web
// engine on its way to the page and back; spread over CPUs, each hand-over wakes a sleeping one,
// which on a virtual machine costs up to milliseconds, and on one CPU it costs a context switch.
// The kiosk's whole work is a small part of one CPU. Call it first in main, before Qt or the web
// engine start a thread. Does nothing when the CPU cannot be told or kept.
void keepToOneCpu() noexcept;

} // namespace orivance
