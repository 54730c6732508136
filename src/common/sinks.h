// Status and error sinks. Every status or error text is formatted into
// g_statusText and handed to one of the two sinks. Both may be called from the
// scan or job thread while the window reads g_statusText: the text is guarded
// by g_statusTextLock, and the sinks are swapped atomically.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "common/types.h"

using SinkFunction = void (*)(const char* text);

extern std::atomic<SinkFunction> g_statusSink;
extern std::atomic<SinkFunction> g_errorSink;
extern char g_statusText[STATUS_TEXT_SIZE];
extern std::mutex g_statusTextLock;

// Writes the text to standard output and keeps it in g_statusText.
void DefaultSink(const char* text);

// Formats into g_statusText and hands the text to the status or error sink.
void SendStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SendError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A copy of the latest text, safe from any thread.
std::string StatusTextSnapshot();
