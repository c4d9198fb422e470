#pragma once

namespace vh {

// Readies OpenSSL once, without its clean-up at exit. A worker still hashing while
// the process ends would otherwise run into a torn-down library (a crash at exit),
// and a worker that ends after the clean-up leaves its per-thread state behind.
// Call before the first use of OpenSSL; every later call is free.
void openssl_init();

} // namespace vh
