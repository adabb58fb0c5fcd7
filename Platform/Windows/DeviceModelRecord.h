#pragma once
// The call record the in-memory device models keep (Direct3D 9 and 11):
// every call is counted; its text is kept for tests (from a reset on) and
// when the model's log variable names a file, so a long game does not grow
// the record without end. Callers hold their model's lock.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct DeviceModelRecord
{
    explicit DeviceModelRecord(const char* variable) : logVariable(variable) {}

    const char* logVariable;
    bool recording = true;
    size_t callCount = 0;
    std::vector<std::string> calls;
    std::vector<std::string> errors;

    void Record(std::string call)
    {
        ++callCount;
        if (recording)
            calls.push_back(std::move(call));
    }
    // A player run keeps the text only when a log file is asked for.
    void RecordOnlyWhenLogged() { recording = std::getenv(logVariable) != nullptr; }
    void Clear()
    {
        calls.clear();
        callCount = 0;
        recording = true;
        errors.clear();
    }
    // The summary line on the standard error, and with the record and its
    // errors appended to the log file when one is named.
    void WriteSummary(const char* summary, const std::string& left) const
    {
        std::fprintf(stderr, "%s%s\n", summary, left.c_str());
        const char* path = std::getenv(logVariable);
        FILE* file = path ? std::fopen(path, "a") : nullptr;
        if (!file)
            return;
        for (const std::string& call : calls)
            std::fprintf(file, "%s\n", call.c_str());
        for (const std::string& error : errors)
            std::fprintf(file, "error: %s\n", error.c_str());
        std::fprintf(file, "%s%s\n", summary, left.c_str());
        std::fclose(file);
    }
};
