/*
 * Builds the --json results of device commands as plain text. JsonObject collects "key": value
 * members in the order they are added and adds the outer braces only when Text is called, so a
 * nested object or array is built from a child's Text. Every key and string value goes through
 * JsonString, so all escaping happens in one place. FinishDeviceCommand puts the ok and failure
 * fields in front of a command's result by joining the two texts. JsonUsageError and
 * JsonArgumentsFinished report argument problems in the same one-object form before the usual
 * usage error.
 */
#include "cli/command_json.h"

#include <cmath>
#include <cstdio>

#include "cli/cli.h"
#include "cli/json.h"

// Every member method ends here. The ", " separator is added only after the first member, so a
// one-key object is {"k": v}. The value is stored exactly as given, so callers must pass JSON that
// is already formed.
JsonObject& JsonObject::Member(std::string_view key, const std::string& json) {
    if (!m_Members.empty()) m_Members += ", ";
    m_Members += JsonString(key) + ": " + json;
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, uint64_t value) { return Member(key, std::to_string(value)); }

JsonObject& JsonObject::Bool(std::string_view key, bool value) { return Member(key, value ? "true" : "false"); }

JsonObject& JsonObject::Null(std::string_view key) { return Member(key, "null"); }

JsonObject& JsonObject::String(std::string_view key, std::string_view utf8) { return Member(key, JsonString(utf8)); }

JsonObject& JsonObject::String(std::string_view key, const PString& text) { return Member(key, JsonString(text)); }

// The child's members are copied as text at this point; anything added to value later does not
// appear here.
JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) { return Member(key, value.Text()); }

JsonObject& JsonObject::Array(std::string_view key, const std::vector<JsonObject>& values) {
    std::string json = "[";
    // No separator goes before the first element, and an empty vector gives [].
    for (size_t i = 0; i < values.size(); ++i) json += (i ? ", " : "") + values[i].Text();
    return Member(key, json + "]");
}

JsonObject& JsonObject::NumberArray(std::string_view key, const std::vector<uint32_t>& values) {
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i) json += (i ? ", " : "") + std::to_string(values[i]);
    return Member(key, json + "]");
}

JsonObject& JsonObject::StringArray(std::string_view key, const std::vector<std::string>& utf8) {
    std::string json = "[";
    for (size_t i = 0; i < utf8.size(); ++i) json += (i ? ", " : "") + JsonString(std::string_view(utf8[i]));
    return Member(key, json + "]");
}

JsonObject& JsonObject::Decimal(std::string_view key, double value, int decimals) {
    // JSON has no NaN or infinity; neither has a duration.
    if (!std::isfinite(value)) value = 0;
    char text[64];
    // The precision comes from decimals, so 2.5 with decimals 2 gives "2.50".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return Member(key, text);
}

std::string JsonObject::Text() const { return "{" + m_Members + "}"; }

// Each byte becomes two characters, high nibble first: bytes 0x0A 0xFF give "0AFF".
std::string HexDigits(const uint8_t* data, size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0x0F];
    }
    return text;
}

int FinishDeviceCommand(CliContext& ctx, bool ok, const J2534CommandFailure& failure, const JsonObject& result) {
    const int status = ok ? kExitOk : kExitFailed;
    // Without --json, only the status is returned; the command's output lines carry the result.
    if (!ctx.options.json) return status;
    JsonObject object;
    object.Bool("ok", ok);
    if (!ok) {
        object.String("error", failure.line);
        if (failure.callFailed) {
            object.String("call", failure.call)
                .Number("status", failure.status)
                .String("status_name", failure.statusName)
                .String("description", failure.description);
        }
    }
    std::string text = object.Text();
    // Drops this object's closing brace and the result's opening brace, so {"ok": true} and {"a":
    // 1} become {"ok": true, "a": 1}, with ok and error always first.
    if (!result.Empty()) text = text.substr(0, text.size() - 1) + ", " + result.Text().substr(1);
    std::fputs((text + "\n").c_str(), ctx.Out());
    return status;
}

int JsonUsageError(CliContext& ctx, const std::string& message) {
    if (ctx.options.json) {
        JsonObject failure;
        failure.Bool("ok", false).String("error", message);
        std::fputs((failure.Text() + "\n").c_str(), ctx.Out());
    }
    // The JSON object is written first; UsageError still runs afterwards, and its status is the
    // one returned.
    return ctx.UsageError(message);
}

bool JsonArgumentsFinished(CliContext& ctx, CliArgs& args, int* status) {
    const std::string problem = args.Problem();
    // When nothing is left over, *status is not touched.
    if (problem.empty()) return true;
    *status = JsonUsageError(ctx, problem);
    return false;
}
