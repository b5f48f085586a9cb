// The machine-readable result of the device commands (--json): exactly one
// JSON object on stdout, keys in snake_case, on failure as well.
//
//   success: {"ok": true, <the command's fields>}
//   failure: {"ok": false, "error": "<the failure line>", and when a J2534
//             call failed "call", "status", "status_name", "description";
//             then whatever the command had read before it stopped}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations/j2534_command.h"
#include "foundation/pstring.h"

class CliContext;

// Builds one JSON object, keys in the order they were added.
class JsonObject {
public:
    JsonObject& Number(std::string_view key, uint64_t value);
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    JsonObject& String(std::string_view key, std::string_view utf8);
    JsonObject& String(std::string_view key, const std::string& utf8) { return String(key, std::string_view(utf8)); }
    JsonObject& String(std::string_view key, const char* utf8) { return String(key, std::string_view(utf8)); }
    JsonObject& String(std::string_view key, const PString& text);
    JsonObject& Object(std::string_view key, const JsonObject& value);
    JsonObject& Array(std::string_view key, const std::vector<JsonObject>& values);
    JsonObject& NumberArray(std::string_view key, const std::vector<uint32_t>& values);
    JsonObject& StringArray(std::string_view key, const std::vector<std::string>& utf8);
    // A number with `decimals` digits after the point ("2.5").
    JsonObject& Decimal(std::string_view key, double value, int decimals);
    bool Empty() const { return m_Members.empty(); }
    std::string Text() const;

private:
    JsonObject& Member(std::string_view key, const std::string& json);
    std::string m_Members;
};

// Upper-case hex digits of bytes, no separators.
std::string HexDigits(const uint8_t* data, size_t size);

class CliArgs;

// Bad usage of a command that answers in JSON: the usage line on stderr and,
// with --json, the one object {"ok": false, "error": message} too.  Returns
// the usage exit status.
int JsonUsageError(CliContext& ctx, const std::string& message);
// True when the command took every argument; otherwise reports what is left
// over as JsonUsageError and sets *status.
bool JsonArgumentsFinished(CliContext& ctx, CliArgs& args, int* status);

// The end of a device command: its one object on ctx.Out() when --json is
// on (nothing otherwise), and its exit status.
int FinishDeviceCommand(CliContext& ctx, bool ok, const J2534CommandFailure& failure, const JsonObject& result);
