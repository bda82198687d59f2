// The engine's exception helpers (see ebq/types.h).
#include <cstring>

#include "ebq/types.h"

namespace ebq {

// Turns an error message into an exception that carries it, and recognises memory failures by that
// message alone.
void throwingErrorHandler(const char* message) { throw RUVazizazer{message}; }

bool isOutOfMemory(const char* message) noexcept {
  // Compares text, not addresses, so a copied message still matches; strcmp needs the null test
  // first.
  return message != nullptr && (std::strcmp(message, kNotEnoughMemory) == 0 ||
                                std::strcmp(message, kFlowNotEnoughMemory) == 0);
}

bool isOutOfMemory(const RUVazizazer& error) noexcept { return isOutOfMemory(error.message); }

}  // namespace ebq
