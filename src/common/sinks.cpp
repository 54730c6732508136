#include "common/sinks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::atomic<SinkFunction> g_statusSink{DefaultSink};
std::atomic<SinkFunction> g_errorSink{DefaultSink};
char g_statusText[STATUS_TEXT_SIZE];
std::mutex g_statusTextLock;

namespace {

void Keep(const char* text)
{
    std::lock_guard<std::mutex> lock(g_statusTextLock);
    if (text != g_statusText) std::snprintf(g_statusText, sizeof g_statusText, "%s", text);
}

void Send(std::atomic<SinkFunction>& sink, const char* format, va_list args)
{
    // The sink gets its own copy: it may block (a modal box) or call back into
    // the sinks while another thread formats the next text.
    char text[STATUS_TEXT_SIZE];
    std::vsnprintf(text, sizeof text, format, args);
    Keep(text);
    sink.load(std::memory_order_acquire)(text);
}

}  // namespace

void DefaultSink(const char* text)
{
    // One text a line: progress texts come without a newline of their own.
    std::fputs(text, stdout);
    const size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    Keep(text);
}

void SendStatus(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Send(g_statusSink, format, args);
    va_end(args);
}

void SendError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Send(g_errorSink, format, args);
    va_end(args);
}

std::string StatusTextSnapshot()
{
    std::lock_guard<std::mutex> lock(g_statusTextLock);
    return std::string(g_statusText);
}
