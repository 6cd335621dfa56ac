// The SNBT reader and writer at the level of the value tree: what each piece
// of syntax reads as (kinds included, which Python never sees), the error
// message and position of malformed text, trees written and read back, and
// the lists of numbers the tree packs.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "check.hpp"
#include "component/component.hpp"
#include "common.hpp"
#include "reference_snbt.hpp"

namespace {

using namespace rubric::component;

// The dump of the text's tree, or "error: " and the message.
std::string read(std::string_view text) {
    Tree tree;
    if (auto error = read_snbt(text, tree)) return "error: " + error->message;
    return fuzz::snbt::dump(tree.root());
}

bool reads_as(std::string_view text, std::string_view expected) {
    const std::string got = read(text);
    if (got == expected) return true;
    std::printf("  read(%.*s)\n    gave     %s\n    expected %.*s\n", static_cast<int>(text.size()), text.data(),
                got.c_str(), static_cast<int>(expected.size()), expected.data());
    return false;
}

struct Case {
    std::string_view text, expected;
};

// Syntax of both generations of the game's parser, as real text uses it.
constexpr Case kValues[] = {
    // tellraw and title arguments from data packs, chat packets as logged.
    {R"({text:'Hello',color:gold,bold:1b})", R"({text="Hello",color="gold",bold=1b})"},
    {R"({"text":"A","italic":false,"extra":[{text:"B",underlined:true}]})",
     R"({text="A",italic=0b,extra=[{text="B",underlined=1b}]})"},
    {R"({translate:"chat.type.text",with:[{text:"Steve",click_event:{action:"suggest_command",command:"/msg Steve "}},"hi"]})",
     R"({translate="chat.type.text",with=[{text="Steve",click_event={action="suggest_command",command="/msg Steve "}},"hi"]})"},
    {R"({text:"",extra:[{"":"plain"},{text:"x",color:"#FF5555"},{"":7}]})",
     R"({text="",extra=["plain",{text="x",color="#FF5555"},7i]})"},
    {R"({text:'It\'s "quoted"',shadow_color:-16777216})", R"({text="It's "quoted"",shadow_color=-16777216i})"},
    {R"({text:"tip",hover_event:{action:show_text,value:[{text:"line 1\n"},"line 2"]}})",
     R"({text="tip",hover_event={action="show_text",value=[{text="line 1
"},"line 2"]}})"},
    {"  {\n  text : \"spaced\" ,\n  bold : TRUE ,\n}\n", R"({text="spaced",bold=1b})"},
    {"'bare'", R"("bare")"},
    {"plain_word", R"("plain_word")"},
    // Numbers and their suffixes, in either case.
    {"[1b,2B,3s,4S,5,6l,7L,1.5f,2.5F,3.5d,4.5D,.5,1.,-0,+7]",
     "[1b,2b,3s,4s,5i,6l,7l,1.5f,2.5f,3.5d,4.5d,0.5d,1d,0i,7i]"},
    {"[1e3,1.5E-2f,1d,2f,127b,-128b,32767s,2147483647,-2147483648,9223372036854775807L]",
     "[1000d,0.0149999997f,1d,2f,127b,-128b,32767s,2147483647i,-2147483648i,9223372036854775807l]"},
    // 1.21.5: hex, binary, `_`, signedness, the `i` suffix.
    {"[0x1F,0XffUB,0b101,0b1b,1_000,0x7Fsb,255ub,65535us,0xFFFFFFFF,4i,0b]",
     "[31i,-1b,5i,1b,1000i,127b,-1b,-1s,-1i,4i,0b]"},
    {"[0xFFFFFFFFFFFFFFFFL,-9_223_372_036_854_775_808l,1__2]", "[-1l,-9223372036854775808l,12i]"},
    // What the older parser keeps as strings: out of range, malformed numbers.
    {"[128b,1abc,01,0x,_1,1_,-0x1,1.2.3,3000000000,1u,e5,--1]",
     R"(["128b","1abc","01","0x","_1","1_","-0x1","1.2.3","3000000000","1u","e5","--1"])"},
    {"[1e999d,1e-999d,1e39f]", "[infd,0d,inff]"},
    // Typed arrays.
    {"[B;1b,2,true,false,0xFF]", "[1b,2b,1b,0b,-1b]"},
    {"[I; 1, -2 ,3b,4s,]", "[1i,-2i,3i,4i]"},
    {"[L;1l,2,3i]", "[1l,2l,3l]"},
    {"[B;]", "[]"},
    // Lists of numbers, which the tree packs, read back as any list: integers
    // past each width, other kinds among them, numbers among other kinds.
    {"[L;1,-200,70000,-5000000000,9223372036854775807]", "[1l,-200l,70000l,-5000000000l,9223372036854775807l]"},
    {"[[1b,2b,'x'],['x',1b],[1b,2s],[1.5f,-0f],[1,[2]],[1d,[]]]",
     "[[1b,2b,\"x\"],[\"x\",1b],[1b,2s],[1.5f,-0f],[1i,[2i]],[1d,[]]]"},
    // Escapes: both quotes, 1.21.5's letters, hex, names.
    {R"(["a\\b\"c\'d",'\"',"\s\t|\n|\x41\u00e9\U0001F600"])", "[\"a\\b\"c'd\",\"\"\",\" \t|\n|A\xC3\xA9\xF0\x9F\x98\x80\"]"},
    {R"("\N{SECTION SIGN}\N{black heart suit}\N{ Snowman }\uD83D\uDE00\U0000D83D\uDE00")",
     "\"\xC2\xA7\xE2\x99\xA5\xE2\x98\x83\xF0\x9F\x98\x80\xF0\x9F\x98\x80\""},
    {"'\"'", "\"\"\""},
    // Operations.
    {"[bool(1),bool(0),bool(true),bool(2.5d,),uuid(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)]",
     "[1b,0b,1b,1b,[-132296786i,2112623056i,-1486552928i,-920753162i]]"},
    {"{id:uuid(\"0-0-0-0-1\")}", "{id=[0i,0i,0i,1i]}"},
    // Wrappers of mixed lists, with a wrapper inside a wrapper's value kept.
    {"[{'':1},{\"\":{\"\":2}},{\"\":3,\"\":4},{\"\":5,a:6},{}]", "[1i,{=2i},4i,{=5i,a=6i},{}]"},
    {"{a:{\"\":1}}", "{a={=1i}}"},
    {"[[{\"\":[{\"\":\"x\"}]}]]", "[[[\"x\"]]]"},
    {"[{'':[B;1,2]},{'':[]},{'':'a'}]", "[[1b,2b],[],\"a\"]"},
    // Keys quoted or not, duplicates kept in order (the last one counts).
    {"{'a b':1,\"c\\\"\":2,3d:3,a:4,a:5}", "{a b=1i,c\"=2i,3d=3i,a=4i,a=5i}"},
    // Java's whitespace, Unicode separators included; no-break space is not.
    {"\x1C[\xE2\x80\x83 1 ,\xE3\x80\x80 2]\xE2\x80\xA8", "[1i,2i]"},
};

// Malformed text: the message and where it lies, by UTF-8 byte column.
constexpr Case kErrors[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"{text:", "EOF while parsing a value at line 1 column 6"},
    {"{text:'abc", "EOF while parsing a string at line 1 column 10"},
    {"{text:'abc\\", "EOF while parsing a string at line 1 column 11"},
    {"{text:\"\\u00\"}", "invalid escape at line 1 column 12"},
    {"{text:\"\\x4", "EOF while parsing a string at line 1 column 10"},
    {"{", "EOF while parsing a compound at line 1 column 1"},
    {"{a:1", "EOF while parsing a compound at line 1 column 4"},
    {"{a:1,", "EOF while parsing a compound at line 1 column 5"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,", "EOF while parsing a list at line 1 column 3"},
    {"[B;1", "EOF while parsing an array at line 1 column 4"},
    {"bool(1", "EOF while parsing an operation at line 1 column 6"},
    {"{text:hello world}", "expected `,` or `}` at line 1 column 13"},
    {"{text \"x\"}", "expected `:` at line 1 column 7"},
    {"{,}", "expected key at line 1 column 2"},
    {"{a:}", "expected value at line 1 column 4"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[,]", "expected value at line 1 column 2"},
    {"bool(1 2)", "expected `)` at line 1 column 8"},
    {"{a:1}}", "trailing characters at line 1 column 6"},
    {"{a:'x'}\n  x", "trailing characters at line 2 column 3"},
    {"{\n  text: \"\\q\"\n}", "invalid escape at line 2 column 11"},
    {"'\xC2\xA7\\N{NO SUCH NAME}'", "unknown character name at line 1 column 6"},
    {"'\\N[x]'", "invalid escape at line 1 column 4"},
    {"'\\UFFFFFFFF'", "invalid code point in escape at line 1 column 11"},
    {"'\\uDC00'", "invalid code point in escape at line 1 column 7"},
    {"'\\uD800x'", "invalid code point in escape at line 1 column 7"},
    {"'\\U0000D800\\u0041'", "invalid code point in escape at line 1 column 17"},
    {"[X;1]", "invalid array type at line 1 column 2"},
    {"[B;300]", "invalid array element at line 1 column 4"},
    {"[B;1s]", "invalid array element at line 1 column 4"},
    {"[I;1l]", "invalid array element at line 1 column 4"},
    {"[I;'1']", "invalid array element at line 1 column 4"},
    {"[L;1.5]", "invalid array element at line 1 column 4"},
    {"bool('x')", "invalid argument at line 1 column 6"},
    {"uuid(1-2-3)", "invalid argument at line 1 column 6"},
    {"{a:\xC2\xA0" "1}", "expected value at line 1 column 4"},
};

std::string nested(std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

void nesting_is_limited_as_in_json() {
    CHECK(read(nested(127, '[', ']')).rfind("[[[", 0) == 0);
    CHECK(reads_as(nested(128, '[', ']'), "error: recursion limit exceeded at line 1 column 128"));
    std::string compounds;
    for (int i = 0; i < 127; ++i) compounds += "{a:";
    CHECK(read(compounds + "1" + std::string(127, '}')).rfind("{a={a=", 0) == 0);
    CHECK(reads_as(compounds + "{a:1" + std::string(128, '}'), "error: recursion limit exceeded at line 1 column 382"));
    // Operations count as a level; wrappers are levels of their own too.
    CHECK(reads_as(std::string(127, '[') + "bool(1)" + std::string(127, ']'),
                   "error: recursion limit exceeded at line 1 column 132"));
    std::string wrappers;
    for (int i = 0; i < 63; ++i) wrappers += "[{'':";
    std::string closed = wrappers + "1";
    for (int i = 0; i < 63; ++i) closed += "}]";
    CHECK(reads_as(closed, std::string(63, '[') + "1i" + std::string(63, ']')));
    CHECK(reads_as("[[" + closed + "]]", "error: recursion limit exceeded at line 1 column 314"));
}

// The writer's text for readers without mixed lists, and what it reads back
// as (when not the source's tree).
struct WriteCase {
    std::string_view source, written, reread;
};

constexpr WriteCase kWrites[] = {
    {R"({text:"Hi",bold:1b,color:"#FF0000"})", R"({text:Hi,bold:1b,color:"#FF0000"})", ""},
    {R"({text:"two words",italic:0b})", R"({text:"two words",italic:0b})", ""},
    {R"(["true","False","_x","1a","a-b.c+d",""])", R"(["true","False",_x,"1a",a-b.c+d,""])", ""},
    {R"(['say "hi"',"it's","both ' and \""])", R"(['say "hi"',"it's","both ' and \""])", ""},
    {R"(["back\\slash"])", R"(["back\\slash"])", ""},
    {R"({"a b":1,"1k":2,_k:3s,"":4L})", R"({"a b":1,"1k":2,_k:3s,"":4L})", ""},
    {"[1.5f,1.5f,16777217f]", "[1.5f,1.5f,16777216f]", ""},
    {"[0.1d,1e300d,-0d]", "[0.1d,1e+300d,-0d]", ""},
    {"[bool(1),0b]", "[1b,0b]", ""},
    // Mixed lists: strings become text components, numbers take one kind,
    // other kinds stay.
    {R"({text:"",extra:["a",{text:"b"},{"":"c"}]})", R"({text:"",extra:[{text:a},{text:b},{text:c}]})",
     R"({text="",extra=[{text="a"},{text="b"},{text="c"}]})"},
    {"[1,1b]", "[1,1]", "[1i,1i]"},
    {"[1.5f,2d,3L]", "[1.5d,2d,3d]", "[1.5d,2d,3d]"},
    {"[1b,2s,3L]", "[1L,2L,3L]", "[1l,2l,3l]"},
    {"[1,'x',1b]", "[1,{text:x},1b]", R"([1i,{text="x"},1b])"},
    {"[[1],['x'],[]]", "[[1],[x],[]]", ""},
};

void written_trees_read_back() {
    for (const WriteCase& c : kWrites) {
        Tree tree;
        CHECK(!read_snbt(c.source, tree));
        const std::string written = write_snbt(tree.root(), false);
        if (written != c.written) std::printf("  write(%s) gave %s\n", std::string(c.source).c_str(), written.c_str());
        CHECK(written == c.written);
        CHECK(reads_as(written, c.reread.empty() ? read(c.source) : std::string(c.reread)));
        // Readers of mixed lists get them as they are.
        CHECK(reads_as(write_snbt(tree.root()), read(c.source)));
    }
    Tree mixed;
    CHECK(!read_snbt("['a',{text:b},1b]", mixed));
    CHECK(write_snbt(mixed.root()) == "[a,{text:b},1b]");
    CHECK(write_snbt(mixed.root(), false) == "[{text:a},{text:b},1b]");
    // Values no SNBT reader gives, from a tree built by hand.
    Tree tree;
    tree.open_list();
    tree.boolean(true);
    tree.null();
    tree.floating(Kind::Double, INFINITY);
    tree.floating(Kind::Float, -INFINITY);
    tree.floating(Kind::Double, NAN);
    tree.close();
    CHECK(write_snbt(tree.root()) == "[true,{},1.7976931348623157e+308d,-3.4028235e+38f,0d]");
    CHECK(write_snbt(Tree().root()).empty());
}

// JSON lists of numbers write back as they were read, from the tree and from
// a copy of it that outlives the text: the number texts that values do not
// give back are kept, as slices of the text or in the copy.
void number_lists_write_back() {
    for (std::string_view json : {"[1,2,3]", "[1.0,2.50,1e5,-0.0,1E+2]", "[-0,1,7]", "[1,-0]", "[1,2.5,true]",
                                  "[127,128,-32769,4294967296,-9223372036854775808]", "[1,[2,3],[]]",
                                  R"({"a":[0.5],"b":[[1],["x",1]]})"}) {
        Tree copy;
        copy.open_list();
        copy.integer(Kind::Int, 5);
        {
            std::string text(json);
            Tree tree;
            CHECK(read_json(text, tree));
            CHECK(write_json(tree.root()) == json);
            copy.copy(tree.root());
            text.assign(text.size(), ' ');
        }
        copy.close();
        CHECK(write_json(copy.root()) == "[5," + std::string(json) + "]");
    }
    // A value that a packed list cannot hold as it holds the others.
    Tree tree;
    tree.open_list();
    tree.floating(Kind::Float, 1.5);
    tree.floating(Kind::Float, 0.1);
    tree.close();
    CHECK(tree.root().item(0).number() == 1.5 && tree.root().item(1).number() == 0.1);
    // A wrapper leaves no node behind when its value has none below it.
    Tree wrapped;
    CHECK(!read_snbt("[{'':1},{'':2}]", wrapped));
    CHECK(wrapped.size() == 3);
}

}  // namespace

// What the fuzz target's reference reader makes of the text: its dump, or
// "error" (it gives no positions).
std::string reference(std::string_view text) {
    const auto cps = fuzz::decode_strict(text);
    const auto node = cps ? fuzz::snbt::Reader(*cps).read() : std::nullopt;
    return node ? fuzz::snbt::dump(*node) : "error";
}

void snbt_reads_and_writes() {
    for (const Case& c : kValues) {
        CHECK(reads_as(c.text, c.expected));
        CHECK(reference(c.text) == c.expected);
    }
    for (const Case& c : kErrors) {
        CHECK(reads_as(c.text, "error: " + std::string(c.expected)));
        CHECK(reference(c.text) == "error");
    }
    nesting_is_limited_as_in_json();
    written_trees_read_back();
    number_lists_write_back();
}
