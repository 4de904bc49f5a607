// A test seam: a race between the link thread taking a job and a cancel() from another thread
// is a few instructions wide; a hook run at that point lets a test hold the thread there and
// cancel meanwhile. Not for the program itself.
#pragma once

#include <functional>

namespace porvik {

// Runs on the link thread once it has taken a job and settled whether the job runs cancelled,
// before the job starts. An empty hook removes it.
void setJobTakenHook(std::function<void()> hook);

} // namespace porvik
