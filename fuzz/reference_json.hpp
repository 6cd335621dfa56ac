// A plain recursive JSON reader and component walk, written from the rules
// for the fuzz targets to compare the core's reader with. It keeps the whole
// value tree and is slow on purpose: no tricks to share bugs with.
#pragma once

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common.hpp"

namespace fuzz {

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;                                      // String; Number: its source text
    std::vector<JsonValue> items;                          // Array
    std::vector<std::string> keys;                         // Object: keys and values in input order
    std::vector<JsonValue> values;
};

inline constexpr int kMaxNesting = 127;

class ReferenceJson {
public:
    explicit ReferenceJson(std::string_view s) : s_(s) {}

    // The whole text as one value with optional whitespace around it.
    bool read(JsonValue& out) {
        skip();
        if (!value(out, 0)) return false;
        skip();
        return p_ == s_.size();
    }

private:
    bool at_end() const { return p_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[p_]); }
    void skip() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++p_;
    }

    bool value(JsonValue& out, int depth) {
        if (at_end()) return false;
        switch (peek()) {
            case '"': out.kind = JsonValue::String; return string(out.text);
            case '[': return array(out, depth + 1);
            case '{': return object(out, depth + 1);
            case 't': out.kind = JsonValue::Bool, out.boolean = true; return word("true");
            case 'f': out.kind = JsonValue::Bool, out.boolean = false; return word("false");
            case 'n': out.kind = JsonValue::Null; return word("null");
            default: out.kind = JsonValue::Number; return number(out.text);
        }
    }

    bool word(std::string_view w) {
        if (s_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }

    static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

    // The JSON number grammar, then the value must be a finite double. Its
    // source text goes to `literal_out`.
    bool number(std::string& literal_out) {
        const std::size_t start = p_;
        if (!at_end() && peek() == '-') ++p_;
        if (at_end() || !digit(peek())) return false;
        if (peek() == '0') {
            ++p_;
        } else {
            while (!at_end() && digit(peek())) ++p_;
        }
        if (!at_end() && peek() == '.') {
            ++p_;
            if (at_end() || !digit(peek())) return false;
            while (!at_end() && digit(peek())) ++p_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++p_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++p_;
            if (at_end() || !digit(peek())) return false;
            while (!at_end() && digit(peek())) ++p_;
        }
        const std::string literal(s_.substr(start, p_ - start));
        literal_out = literal;
        return std::isfinite(std::strtod(literal.c_str(), nullptr));
    }

    bool hex4(std::uint32_t& v) {
        if (s_.size() - p_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s_[p_ + i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            if (at_end()) return false;
            const unsigned char c = peek();
            ++p_;
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_end()) return false;
            const unsigned char e = peek();
            ++p_;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t u;
                    if (!hex4(u)) return false;
                    if (u >= 0xDC00 && u <= 0xDFFF) return false;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        std::uint32_t low;
                        if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    }
                    rubric::utf8::append(out, u);
                    break;
                }
                default: return false;
            }
        }
    }

    bool array(JsonValue& out, int depth) {
        if (depth > kMaxNesting) return false;
        out.kind = JsonValue::Array;
        ++p_;
        skip();
        if (!at_end() && peek() == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            out.items.emplace_back();
            if (!value(out.items.back(), depth)) return false;
            skip();
            if (at_end()) return false;
            if (peek() == ']') {
                ++p_;
                return true;
            }
            if (peek() != ',') return false;
            ++p_;
        }
    }

    bool object(JsonValue& out, int depth) {
        if (depth > kMaxNesting) return false;
        out.kind = JsonValue::Object;
        ++p_;
        skip();
        if (!at_end() && peek() == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip();
            if (at_end() || peek() != '"') return false;
            out.keys.emplace_back();
            out.values.emplace_back();
            if (!string(out.keys.back())) return false;
            skip();
            if (at_end() || peek() != ':') return false;
            ++p_;
            skip();
            if (!value(out.values.back(), depth)) return false;
            skip();
            if (at_end()) return false;
            if (peek() == '}') {
                ++p_;
                return true;
            }
            if (peek() != ',') return false;
            ++p_;
        }
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

// The component walk over a value tree.

// A text with the inherited formatting: its legacy codes count only when
// they give a colour and leave some text.
inline void reference_push_text(const std::string& text, const std::optional<rubric::TextColor>& color,
                                rubric::Style style, std::vector<Span>& out) {
    if (text.empty()) return;
    std::vector<Span> coded = spans_of(rubric::parse(text));
    bool has_text = false, has_color = false;
    for (const Span& s : coded) {
        has_text |= !s.text.empty();
        has_color |= s.color.has_value();
    }
    if (has_text && has_color) {
        for (Span& s : coded) {
            if (!s.color) s.color = color;
            s.style = s.style.merged_with(style);
            out.push_back(std::move(s));
        }
        return;
    }
    out.push_back(Span{normalized(text), color, style});
}

inline const JsonValue* last_member(const JsonValue& object, std::string_view key) {
    const JsonValue* found = nullptr;
    for (std::size_t i = 0; i < object.keys.size(); ++i)
        if (object.keys[i] == key) found = &object.values[i];
    return found;
}

inline void reference_extract(const JsonValue& v, std::optional<rubric::TextColor> color, rubric::Style style,
                              std::vector<Span>& out) {
    switch (v.kind) {
        case JsonValue::String: reference_push_text(v.text, color, style, out); return;
        case JsonValue::Array:
            for (const JsonValue& item : v.items) reference_extract(item, color, style, out);
            return;
        case JsonValue::Object: break;
        default: return;
    }
    if (const JsonValue* c = last_member(v, "color"); c && c->kind == JsonValue::String)
        if (auto parsed = rubric::TextColor::parse(c->text)) color = parsed;
    const auto flag = [&](const char* key, bool inherited) {
        const JsonValue* f = last_member(v, key);
        return f && f->kind == JsonValue::Bool ? f->boolean : inherited;
    };
    style.bold = flag("bold", style.bold);
    style.italic = flag("italic", style.italic);
    style.underlined = flag("underlined", style.underlined);
    style.strikethrough = flag("strikethrough", style.strikethrough);
    style.obfuscated = flag("obfuscated", style.obfuscated);
    if (const JsonValue* t = last_member(v, "text"); t && t->kind == JsonValue::String)
        reference_push_text(t->text, color, style, out);
    if (const JsonValue* t = last_member(v, "translate"); t && t->kind == JsonValue::String)
        out.push_back(Span{normalized(t->text), color, style});
    if (const JsonValue* e = last_member(v, "extra"); e && e->kind == JsonValue::Array)
        for (const JsonValue& item : e->items) reference_extract(item, color, style, out);
}

// The spans that reading `to_json` output gives back for these spans.
inline std::vector<Span> expected_round_trip(const std::vector<Span>& spans) {
    std::vector<Span> out;
    for (const Span& s : spans) reference_push_text(s.text, s.color, s.style, out);
    return out;
}

// The component writer, from its table of members.
inline std::string reference_span_to_json(const Span& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "{\"text\":\"";
    for (char ch : s.text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
        else out.push_back(ch);
    }
    out += "\"";
    if (s.color) {
        out += ",\"color\":\"";
        if (s.color->is_named()) {
            out += kColorNames[s.color->named().index()];
        } else {
            const rubric::Rgb v = s.color->rgb();
            out += '#';
            for (std::uint8_t b : {v.r, v.g, v.b}) out += std::string{kHex[b >> 4], kHex[b & 15]};
        }
        out += "\"";
    }
    if (s.style.bold) out += ",\"bold\":true";
    if (s.style.italic) out += ",\"italic\":true";
    if (s.style.underlined) out += ",\"underlined\":true";
    if (s.style.strikethrough) out += ",\"strikethrough\":true";
    if (s.style.obfuscated) out += ",\"obfuscated\":true";
    return out + "}";
}

inline std::string reference_to_json(const rubric::Rubric& r) {
    const std::vector<Span> spans = spans_of(r);
    if (spans.empty()) return "{\"text\":\"\"}";
    if (spans.size() == 1) return reference_span_to_json(spans[0]);
    std::string out = "[{\"text\":\"\"}";
    for (const Span& s : spans) out += "," + reference_span_to_json(s);
    return out + "]";
}

}  // namespace fuzz
