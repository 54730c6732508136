// A count with its noun in the number it needs: "1 SPU", "2 SPUs".
#pragma once

#include <string>

// `many` defaults to `one` with an "s".
inline std::string Counted(long long n, const char* one, const char* many = nullptr)
{
    return std::to_string(n) + " " + (n == 1 || n == -1 ? std::string(one) : many ? std::string(many) : std::string(one) + "s");
}
