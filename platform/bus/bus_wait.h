#pragma once

// The wait of a thread that runs an sd-bus connection: until the bus has something to do (a
// message, a call's time-out) or the thread's wake-up eventfd is signalled, whose count is then
// drained. Free of the program.

typedef struct sd_bus sd_bus;

namespace orvalen::platform {

// bus may be null (only the wake-up is waited for). A bus time-out far ahead is waited for a
// minute at a time.
void WaitForBusOrWake(sd_bus* bus, int wakeFd);

}  // namespace orvalen::platform
