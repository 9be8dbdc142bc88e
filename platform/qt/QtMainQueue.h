#pragma once
// Binds the main queue to Qt's event loop: main-queue tasks run as queued calls on the
// application object's thread. Install once, on the main thread, after the application exists.
namespace orvella::rt {
void installQtMainQueue();
}
