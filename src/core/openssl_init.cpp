/*
 * A function-local static makes OpenSSL's initialisation run at most once.
 */
#include "core/openssl_init.hpp"

#include <openssl/crypto.h>

namespace vh {

void openssl_init() {
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)ready;
}

} // namespace vh
