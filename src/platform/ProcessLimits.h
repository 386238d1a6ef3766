#pragma once

// Every running lookup holds a connection, so the open-file limit bounds how
// many may run at once.
namespace ProcessLimits {

// Raises the soft open-file limit to the hard one; call once at start-up.
void RaiseOpenFileLimit();

// The largest number of lookups that can run at once under the current limit.
int MaxConcurrentLookups();

}  // namespace ProcessLimits
