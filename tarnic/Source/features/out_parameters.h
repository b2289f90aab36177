#pragma once

namespace tarnic::features {

// An optional out-parameter: written when the caller gave one.
template <class T, class V>
void store(T* out, V value) {
    if (out) *out = static_cast<T>(value);
}

} // namespace tarnic::features
