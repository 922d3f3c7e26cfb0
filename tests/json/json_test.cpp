// The script-backed JSON object: the worker's price read, the operations'
// edge cases, the texts sent to the engine, and hostile answers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonObject.h"
#include "platform/script/ScriptEngine.h"
#include "platform/text/Text.h"
#include "tests/support/Sanitizers.h"

using namespace json;
using platform::ScriptEngine;
using testing_support::kSlowdown;
using text::Text;

namespace {

// Turns a UTF-8 literal into Text through text::FromUtf8, so rows can hold non-ASCII names and
// values in source.
Text G(std::u8string_view utf8) { return text::FromUtf8(utf8); }

// The worker's read of one answer: Parse, GetMemberObject, ToJsonText, Destroy.
Text ReadLast(JsonObject& worker, std::string_view answer) {
  worker.Parse(answer);
  std::unique_ptr<JsonObject> last = worker.GetMemberObject("ticker.last");
  // The member object has its own copy and engine. Its text is read before Destroy, and the
  // unique_ptr frees the object on return.
  Text price = last->ToJsonText();
  last->Destroy();
  return price;
}

// Forwards to a real engine and writes down every call: "#engine Kind text".
// Also times every call and keeps every engine it made, so a test can look
// at the heaps afterwards.
struct Recorder {
  // Handed to CreateScriptEngine for every engine the factory makes; HostileAnswers sets a time
  // budget here.
  platform::ScriptLimits limits;
  // One line per call, "#<id> <kind> <code>", in call order across all engines.
  std::vector<std::string> log;
  // Filled only when keepEngines is set. It holds the inner engines, so HeapUse can be read after
  // the reads.
  std::vector<std::shared_ptr<ScriptEngine>> engines;
  // The largest single call so far; tests set it back to zero to time one stretch.
  std::chrono::steady_clock::duration longestCall{};
  bool keepEngines = false;
  // Counts the engines made and also supplies their ids, so the first engine is #1.
  int made = 0;

  JsonObject::EngineFactory Factory();
  // The log split by engine, each call without its "#engine " mark.
  std::map<int, std::vector<std::string>> ByEngine() const;
};

// Passes every call to the inner engine unchanged, logging and timing the evaluating ones.
// LastFailure and HeapUse are forwarded without a log line.
class RecordingEngine final : public ScriptEngine {
 public:
  RecordingEngine(Recorder& r, std::shared_ptr<ScriptEngine> inner, int id)
      : r_(r), inner_(std::move(inner)), id_(id) {}

  bool SetLanguage(std::string_view l) override {
    return Call("SetLanguage", l, [&] { return inner_->SetLanguage(l); });
  }
  bool AddCode(std::string_view c) override {
    return Call("AddCode", c, [&] { return inner_->AddCode(c); });
  }
  bool Eval(std::string_view c) override {
    return Call("Eval", c, [&] { return inner_->Eval(c); });
  }
  double EvalNumber(std::string_view c) override {
    return Call("EvalNumber", c, [&] { return inner_->EvalNumber(c); });
  }
  bool EvalBool(std::string_view c) override {
    return Call("EvalBool", c, [&] { return inner_->EvalBool(c); });
  }
  Text EvalText(std::string_view c) override {
    return Call("EvalText", c, [&] { return inner_->EvalText(c); });
  }
  platform::ScriptValue EvalValue(std::string_view c) override {
    return Call("EvalValue", c, [&] { return inner_->EvalValue(c); });
  }
  platform::ScriptFailure LastFailure() const override { return inner_->LastFailure(); }
  platform::ScriptHeapUse HeapUse() const override { return inner_->HeapUse(); }

 private:
  // Code longer than 80 characters is cut to its first 20 plus "...", so a 100-character text logs
  // as 23 characters and an 80-character one in full. The return type follows f, so each wrapper
  // returns what the inner engine gave. The timing covers only the inner call.
  template <class F>
  decltype(std::declval<F>()()) Call(const char* kind, std::string_view code, F f) {
    std::string shown(code.substr(0, code.size() > 80 ? 20 : code.size()));
    if (code.size() > 80) shown += "...";
    r_.log.push_back("#" + std::to_string(id_) + " " + kind + " " + shown);
    auto start = std::chrono::steady_clock::now();
    auto result = f();
    r_.longestCall = std::max(r_.longestCall, std::chrono::steady_clock::now() - start);
    return result;
  }

  Recorder& r_;
  std::shared_ptr<ScriptEngine> inner_;
  int id_;
};

JsonObject::EngineFactory Recorder::Factory() {
  // Captures this, so the Recorder must outlive every JsonObject built from this factory. A failed
  // creation returns nullptr, as NoEngine does, and uses up no id.
  return [this]() -> std::shared_ptr<ScriptEngine> {
    auto inner = platform::CreateScriptEngine(limits);
    if (!inner) return nullptr;
    auto engine = std::make_shared<RecordingEngine>(*this, inner, ++made);
    if (keepEngines) engines.push_back(inner);
    return engine;
  };
}

// For "#12 EvalText x" the space is at 3, the id is stoi("12") = 12, and the entry is "EvalText
// x". Call writes every line with a space after the id.
std::map<int, std::vector<std::string>> Recorder::ByEngine() const {
  std::map<int, std::vector<std::string>> out;
  for (const std::string& line : log) {
    std::size_t space = line.find(' ');
    out[std::stoi(line.substr(1, space - 1))].push_back(line.substr(space + 1));
  }
  return out;
}

// A factory that never makes an engine, used for the no-engine paths.
JsonObject::EngineFactory NoEngine() {
  return []() -> std::shared_ptr<ScriptEngine> { return nullptr; };
}

}  // namespace

TEST(JsonObject, WorkerReadsTickerLast) {
  struct Row {
    const char* name;
    std::string answer;
    Text want;
  };
  // The member text goes through eval, so "33.10" reads as the number 33.1 and a string of letters
  // as null. An absent or unreachable member, or an answer that fails to parse, gives empty text.
  const Row rows[] = {
      {"string 33.15",
       R"({"date":"1528800000","ticker":{"buy":"33.14","high":"33.99","last":"33.15","low":"32.1","sell":"33.16","vol":"12345.6"}})",
       "33.15"},
      {"string 33.10", R"({"ticker":{"last":"33.10"}})", "33.1"},
      {"number 409.2", R"({"ticker":{"last":409.2}})", "409.2"},
      {"number 432.0", R"({"ticker":{"last":432.0}})", "432"},
      {"null", R"({"ticker":{"last":null}})", "null"},
      {"string of letters", R"({"ticker":{"last":"abc"}})", "null"},
      {"missing member", R"({"ticker":{"high":"33.99"}})", ""},
      {"array indexed by NaN", R"({"ticker":{"last":[1,][[3,{"a":null}]/true]}})", ""},
      {"missing ticker", R"({"date":"1528800000"})", ""},
      {"not an expression", "<html><body>502 Bad Gateway</body></html>", ""},
      {"empty answer", "", ""},
  };
  JsonObject worker;  // one object for every answer, as the worker keeps it
  for (const Row& r : rows) EXPECT_EQ(ReadLast(worker, r.answer), r.want) << r.name;
}

// The texts sent, their order and the kinds they are read in, engine by
// engine: Parse gives the worker a fresh engine, and the member travels as
// JSON into a second object whose Parse gives it one too. No other engine is
// made: those due from the two constructions are never used.
TEST(JsonObject, WorkerReadSendsTheseTexts) {
  Recorder rec;
  JsonObject worker(rec.Factory());
  EXPECT_EQ(ReadLast(worker, R"({"ticker":{"last":"33.15"}})"), "33.15");
  // The three calls every engine gets first: the language, a prelude of helper code, and an empty
  // da.
  auto init = [](std::vector<std::string> more) {
    std::vector<std::string> texts = {"SetLanguage JavaScript", "AddCode function get__count(...",
                                      "EvalNumber var da={}"};
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
  };
  // Engine 1 parses the answer and stringifies ticker.last. Engine 2 belongs to the member object
  // and receives that JSON text as its own answer.
  const std::map<int, std::vector<std::string>> want = {
      {1, init({"EvalNumber var da=null", "AddCode var da=eval({\"ticker\":{\"last\":\"33.15\"}})",
                "EvalBool null !=da", "EvalText JSON.stringify(da.ticker.last)"})},
      {2, init({"EvalNumber var da=null", "AddCode var da=eval(\"33.15\")", "EvalBool null !=da",
                "EvalText JSON.stringify(da)"})},
  };
  EXPECT_EQ(rec.ByEngine(), want);
  EXPECT_EQ(ReadLast(worker, R"({"ticker":{"last":"33.16"}})"), "33.16");
  // Two reads make four engines, so a second Parse on the same worker does not reuse engine 1.
  EXPECT_EQ(rec.made, 4);  // two engines per read
}

TEST(JsonObject, EngineIsMadeAtFirstUseOnceForAnObjectAndItsClones) {
  Recorder rec;
  {
    // Initialize and Clone on an unused object create nothing, and neither does Destroy on the
    // clone.
    JsonObject unused(rec.Factory());
    unused.Initialize();
    unused.Clone()->Destroy();
  }
  EXPECT_EQ(rec.made, 0) << "an engine never used is never made";

  auto o = std::make_unique<JsonObject>(rec.Factory());
  std::unique_ptr<JsonObject> c = o->Clone();
  std::unique_ptr<JsonObject> cc = c->Clone();
  // The first real use, here through a clone, makes the single engine. The value is passed for
  // evaluation, as "eval(1)" in the log shows.
  c->SetMember("a", "1", true);
  o->Destroy();  // the clones keep the engine
  EXPECT_EQ(cc->ToJsonText(), R"({"a":1})");
  EXPECT_EQ(rec.made, 1);
  // The log shows the prelude with its empty {} and then only the SetMember and ToJsonText calls,
  // all on engine 1.
  EXPECT_EQ(rec.ByEngine()[1],
            (std::vector<std::string>{"SetLanguage JavaScript", "AddCode function get__count(...",
                                      "EvalNumber var da={}", "Eval da.a= eval(1)",
                                      "EvalText JSON.stringify(da)"}));
}

// Initialize when no fresh engine can be made: the engine held so far is set
// up afresh, and a clone sharing it sees that at once.
TEST(JsonObject, InitializeWithoutANewEngineKeepsTheOldOne) {
  int calls = 0;
  JsonObject o([&]() -> std::shared_ptr<ScriptEngine> {
    // Succeeds only for the first creation, made at SetMember; the second, from Initialize,
    // returns nullptr.
    return ++calls == 1 ? platform::CreateScriptEngine() : nullptr;
  });
  o.SetMember("a", "1", true);
  std::unique_ptr<JsonObject> c = o.Clone();
  o.Initialize();
  // Initialize emptied the shared engine to {}, so the clone sees the change at once.
  EXPECT_EQ(c->ToJsonText(), "{}");
  EXPECT_TRUE(o.HasEngine());
  o.SetMember("b", "2", true);
  EXPECT_EQ(c->ToJsonText(), R"({"b":2})");
  // Exactly two creation attempts, so the later write made none.
  EXPECT_EQ(calls, 2);
}

TEST(JsonObject, ParseAndParseFreshEngine) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    Text json;
  };
  // When the text is not empty, a failed Parse leaves "null" as the value; when it is empty, the
  // value is empty text. A JSON string is evaluated again, so "1+1" gives 2. A text that gives
  // null counts as a failure.
  const Row rows[] = {
      {"empty object", "{}", true, "{}"},
      {"syntax error", "{\"a\":", false, "null"},
      {"empty text", "", false, ""},
      {"array", "[1,\"2\",{\"b\":null}]", true, "[1,\"2\",{\"b\":null}]"},
      {"JSON string runs its content", "\"1+1\"", true, "2"},
      {"null", "null", false, "null"},
      {"throws", "(function(){throw 1})()", false, "null"},
  };
  JsonObject o;
  for (const Row& r : rows) {
    EXPECT_EQ(o.Parse(r.text), r.ok) << r.name;
    EXPECT_EQ(o.ToJsonText(), r.json) << r.name;
  }
  // Nothing of an earlier engine survives a Parse.
  EXPECT_TRUE(o.Parse("(leftover=5, {})"));
  EXPECT_FALSE(o.Parse("leftover"));
}

TEST(JsonObject, PreludeMethodsAreInheritedNotStringified) {
  JsonObject o;
  ASSERT_TRUE(o.Parse("(function(){var s=[];for(var n in {a:1})s.push(n);return s})()"));
  // The prelude adds toJSONString and parseJSON where for-in sees them, yet ToJsonText leaves them
  // out of the object's own text.
  EXPECT_EQ(o.ToJsonText(), R"(["a","toJSONString","parseJSON"])");
  ASSERT_TRUE(o.Parse("[({a:1,b:[2]}).toJSONString(), ('[1,2]').parseJSON()]"));
  EXPECT_EQ(o.ToJsonText(), R"(["{\"a\":1,\"b\":[2]}",[1,2]])");
}

TEST(JsonObject, Count) {
  struct Row {
    const char* json;
    const char* path;
    int want;
  };
  // A missing path, a path through a missing member and a null member all count 0. The empty path
  // counts the top-level value.
  const Row rows[] = {
      {"{}", "", 0},
      {"[]", "", 0},
      {R"({"a":1,"b":2})", "", 2},
      {"[1,2,3]", "", 3},
      {R"({"a":[1,2]})", "a", 2},
      {"[[1,2],3]", "[0]", 2},
      {R"({"a":1})", "missing", 0},
      {R"({"a":null})", "a", 0},
      {R"({"a":1})", "missing.x", 0},
  };
  JsonObject o;
  for (const Row& r : rows) {
    ASSERT_TRUE(o.Parse(r.json)) << r.json;
    EXPECT_EQ(o.Count(r.path), r.want) << r.json << " at '" << r.path << "'";
  }
}

TEST(JsonObject, MemberNames) {
  JsonObject o;
  // Starts with an entry so the test shows that MemberNames clears the array before filling it,
  // and that the return value equals its size.
  text::TextArray names{"stale"};
  ASSERT_TRUE(o.Parse(R"({"a":1,"b":{"x":2}})"));
  EXPECT_EQ(o.MemberNames(names), 2);
  EXPECT_EQ(names, (text::TextArray{"a", "b"}));
  EXPECT_EQ(o.MemberNames(names, "b"), 1);
  EXPECT_EQ(names, (text::TextArray{"x"}));
  EXPECT_EQ(o.MemberNames(names, "missing"), 0);
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(o.Parse("{}"));
  names = {"stale"};
  EXPECT_EQ(o.MemberNames(names), 0);
  EXPECT_TRUE(names.empty());
  // GBK names come back as GBK.
  ASSERT_TRUE(o.Parse(G(u8R"({"价格":1})")));
  EXPECT_EQ(o.MemberNames(names), 1);
  EXPECT_EQ(names, (text::TextArray{G(u8"价格")}));
}

TEST(JsonObject, TypeOf) {
  struct Row {
    const char* path;
    int want;
  };
  // An absent member reads as kJsonNull, like a null one. A path through it, a function or a
  // bracket path gives kJsonOther, and the empty path gives the whole value's type.
  const Row rows[] = {
      {"s", kJsonString}, {"n", kJsonNumber},  {"t", kJsonBoolean},    {"o", kJsonObject},
      {"a", kJsonArray},  {"z", kJsonNull},    {"missing", kJsonNull}, {"missing.x", kJsonOther},
      {"f", kJsonOther},  {"[0]", kJsonOther}, {"", kJsonObject},
  };
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"(({"s":"x","n":1.5,"t":true,"o":{},"a":[],"z":null,"f":function(){}}))"));
  for (const Row& r : rows) EXPECT_EQ(o.TypeOf(r.path), r.want) << "'" << r.path << "'";
}

TEST(JsonObject, HasMember) {
  struct Row {
    const char* path;
    bool want;
  };
  // The falsy values 0, false and "" count as present; only null and missing paths do not.
  const Row rows[] = {{"zero", true},     {"no", true},         {"empty", true}, {"nul", false},
                      {"missing", false}, {"missing.x", false}, {"[0]", false}};
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"({"zero":0,"no":false,"empty":"","nul":null})"));
  for (const Row& r : rows) EXPECT_EQ(o.HasMember(r.path), r.want) << r.path;
}

TEST(JsonObject, GetTextAndNumbers) {
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"({"s":"x","n":1.50,"big":1e21,"t":true,"o":{"k":[1,2]},"z":null})"));
  struct Row {
    const char* path;
    bool asJson;
    Text want;
  };
  // Without asJson, an array reads as "1,2", null as empty text and 1e21 as "1e+21". With asJson,
  // strings come back quoted and null as "null".
  const Row rows[] = {
      {"s", false, "x"},       {"s", true, "\"x\""},   {"n", false, "1.5"},
      {"big", false, "1e+21"}, {"t", false, "true"},   {"o", true, R"({"k":[1,2]})"},
      {"o.k", false, "1,2"},   {"o.k[1]", false, "2"}, {"z", false, ""},
      {"z", true, "null"},     {"missing", false, ""}, {"missing.x", true, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(o.GetText(r.path, r.asJson), r.want) << r.path << (r.asJson ? " as JSON" : "");
  EXPECT_EQ(o.GetNumber("n"), 1.5);
  EXPECT_EQ(o.GetNumber("t"), -1);  // true reads as -1 as a number
  EXPECT_EQ(o.GetNumber("s"), 0);
  EXPECT_EQ(o.GetMemberJson("o.k"), "[1,2]");
  // A written negative fraction reads back exactly, both as a number and as text.
  o.SetMemberNumber("m", -0.25);
  EXPECT_EQ(o.GetNumber("m"), -0.25);
  EXPECT_EQ(o.GetText("m"), "-0.25");
}

TEST(JsonObject, Writes) {
  struct Row {
    const char* name;
    std::function<void(JsonObject&)> op;
    Text want;
  };
  // Each row starts from a fresh object holding {"a":0,"b":[1]}. An evaluated empty value gives
  // {}, and an empty SetMemberEval script removes the member. Push turns a missing or non-array
  // member into an array. Reset 0 or 4 gives {}, 5 gives [], and 3 or -1 change nothing.
  const Row rows[] = {
      {"SetMember quoted", [](JsonObject& o) { o.SetMember("a", "1+1"); },
       R"({"a":"1+1","b":[1]})"},
      {"SetMember evaluated", [](JsonObject& o) { o.SetMember("a", "1+1", true); },
       R"({"a":2,"b":[1]})"},
      {"SetMember evaluated, empty value", [](JsonObject& o) { o.SetMember("a", "", true); },
       R"({"a":{},"b":[1]})"},
      {"SetMember, new member", [](JsonObject& o) { o.SetMember("c", "x"); },
       R"({"a":0,"b":[1],"c":"x"})"},
      {"SetMemberEval", [](JsonObject& o) { o.SetMemberEval("a", "'3*3'"); }, R"({"a":9,"b":[1]})"},
      {"SetMemberEval, empty script", [](JsonObject& o) { o.SetMemberEval("a", ""); },
       R"({"b":[1]})"},
      {"SetMemberNumber", [](JsonObject& o) { o.SetMemberNumber("a", 33.15); },
       R"({"a":33.15,"b":[1]})"},
      {"Push on missing", [](JsonObject& o) { o.Push("1", "c"); }, R"({"a":0,"b":[1],"c":["1"]})"},
      {"Push on non-array", [](JsonObject& o) { o.Push("1", "a"); }, R"({"a":["1"],"b":[1]})"},
      {"Push raw number", [](JsonObject& o) { o.Push("2", "b", true); }, R"({"a":0,"b":[1,2]})"},
      {"Push raw object", [](JsonObject& o) { o.Push("{x:1}", "b", true); },
       R"({"a":0,"b":[1,{"x":1}]})"},
      {"Push on the value", [](JsonObject& o) { o.Push("v"); }, R"(["v"])"},
      {"DeleteMember", [](JsonObject& o) { o.DeleteMember("a"); }, R"({"b":[1]})"},
      {"Clear", [](JsonObject& o) { o.Clear(); }, "{}"},
      {"SetValue", [](JsonObject& o) { o.SetValue("x"); }, "\"x\""},
      {"SetValue raw", [](JsonObject& o) { o.SetValue("[1,2]", true); }, "[1,2]"},
      {"Reset 0", [](JsonObject& o) { o.Reset(0); }, "{}"},
      {"Reset 4", [](JsonObject& o) { o.Reset(4); }, "{}"},
      {"Reset 5", [](JsonObject& o) { o.Reset(5); }, "[]"},
      {"Reset 3", [](JsonObject& o) { o.Reset(3); }, R"({"a":0,"b":[1]})"},
      {"Reset -1", [](JsonObject& o) { o.Reset(-1); }, R"({"a":0,"b":[1]})"},
      {"GBK value", [](JsonObject& o) { o.SetMember("a", G(u8"价格")); },
       G(u8R"({"a":"价格","b":[1]})")},
      // A quoted value is not escaped: a quote or a line break in it makes
      // the text invalid, and nothing changes.
      {"SetMember with a quote", [](JsonObject& o) { o.SetMember("a", "it's"); },
       R"({"a":0,"b":[1]})"},
      {"SetMember with a line break", [](JsonObject& o) { o.SetMember("a", "x\ny"); },
       R"({"a":0,"b":[1]})"},
      {"Push with a quote", [](JsonObject& o) { o.Push("it's", "c"); }, R"({"a":0,"b":[1]})"},
      {"SetElement with a quote", [](JsonObject& o) { o.SetElement(0, "it's"); },
       R"({"a":0,"b":[1]})"},
      {"SetValue with a quote", [](JsonObject& o) { o.SetValue("it's"); }, R"({"a":0,"b":[1]})"},
      // A path starting with "[" is an invalid text outside GetText,
      // GetMemberObject and Count.
      {"SetMember at [0]", [](JsonObject& o) { o.SetMember("[0]", "x"); }, R"({"a":0,"b":[1]})"},
      {"DeleteMember at [0]", [](JsonObject& o) { o.DeleteMember("[0]"); }, R"({"a":0,"b":[1]})"},
  };
  for (const Row& r : rows) {
    JsonObject o;
    ASSERT_TRUE(o.Parse(R"({"a":0,"b":[1]})"));
    r.op(o);
    EXPECT_EQ(o.ToJsonText(), r.want) << r.name;
  }
}

TEST(JsonObject, Elements) {
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"([10,"x",{"a":[7,8]}])"));
  // Reads past the end give empty text, and for objects an object whose text is empty rather than
  // a null pointer.
  EXPECT_EQ(o.GetElementText(1), "x");
  EXPECT_EQ(o.GetElementText(1, "", true), "\"x\"");
  EXPECT_EQ(o.GetElementText(9), "");
  EXPECT_EQ(o.GetElementObject(2)->ToJsonText(), R"({"a":[7,8]})");
  EXPECT_EQ(o.GetElementObject(9)->ToJsonText(), "");
  o.SetElement(0, "5", true);
  // Index 3 equals the array's length, so the element is appended; RemoveElement then closes the
  // gap.
  o.SetElement(3, "y");
  EXPECT_EQ(o.ToJsonText(), R"([5,"x",{"a":[7,8]},"y"])");
  o.RemoveElement(1);
  EXPECT_EQ(o.ToJsonText(), R"([5,{"a":[7,8]},"y"])");

  ASSERT_TRUE(o.Parse(R"({"list":[{"p":1},{"p":2}]})"));
  // With a path given, the index applies to the array found at that path.
  EXPECT_EQ(o.GetElementObject(1, "list")->GetText("p"), "2");
  EXPECT_EQ(o.GetElementText(0, "list", true), R"({"p":1})");
}

TEST(JsonObject, BracketPaths) {
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"([[1,2],{"a":"b"}])"));
  EXPECT_EQ(o.GetText("[1].a"), "b");
  EXPECT_EQ(o.GetText("[0]", true), "[1,2]");
  EXPECT_EQ(o.GetText("[0][1]"), "2");  // read as text: TypeOf never sees a number here
  EXPECT_EQ(o.GetMemberObject("[1]")->ToJsonText(), R"({"a":"b"})");
  EXPECT_EQ(o.Count("[0]"), 2);
  // Everywhere else the path gives an invalid text.
  EXPECT_EQ(o.GetNumber("[0][0]"), 0);
  EXPECT_EQ(o.GetMemberJson("[0]"), "");
  EXPECT_FALSE(o.HasMember("[0]"));
  EXPECT_EQ(o.TypeOf("[0]"), kJsonOther);
}

TEST(JsonObject, MemberObjectSharesNothing) {
  JsonObject o;
  ASSERT_TRUE(o.Parse(R"({"m":{"k":1}})"));
  // The member object gets the member's JSON in its own engine, so writing to it leaves o as it
  // was.
  auto m = o.GetMemberObject("m");
  m->SetMember("k", "2", true);
  EXPECT_EQ(m->ToJsonText(), R"({"k":2})");
  EXPECT_EQ(o.ToJsonText(), R"({"m":{"k":1}})");
}

TEST(JsonObject, CloneSharesTheEngine) {
  Recorder rec;
  auto o = std::make_unique<JsonObject>(rec.Factory());
  ASSERT_TRUE(o->Parse(R"({"a":1})"));
  std::unique_ptr<JsonObject> c = o->Clone();
  int made = rec.made;
  // A write through the clone shows up in the original because both use one engine.
  c->SetMember("a", "2", true);
  EXPECT_EQ(o->GetText("a"), "2");
  // Destroy leaves o without an engine, so its text reads empty, while the clone still reads the
  // data.
  o->Destroy();
  EXPECT_FALSE(o->HasEngine());
  EXPECT_EQ(o->ToJsonText(), "");
  EXPECT_EQ(c->ToJsonText(), R"({"a":2})");  // the engine lives on in the clone
  EXPECT_EQ(rec.made, made);                 // cloning made no engine
}

TEST(JsonObject, WithoutAnEngine) {
  // Every read gives its empty or zero result and every write does nothing. Member and element
  // objects still come back as objects, none of them with an engine.
  JsonObject o(NoEngine());
  EXPECT_FALSE(o.HasEngine());
  EXPECT_FALSE(o.Parse("{}"));
  EXPECT_EQ(o.ToJsonText(), "");
  EXPECT_EQ(o.GetText("a"), "");
  EXPECT_EQ(o.GetText("a", true), "");
  EXPECT_EQ(o.GetNumber("a"), 0);
  EXPECT_EQ(o.Count(), 0);
  EXPECT_FALSE(o.HasMember("a"));
  EXPECT_EQ(o.TypeOf("a"), kJsonOther);
  text::TextArray names{"stale"};
  EXPECT_EQ(o.MemberNames(names), 0);
  EXPECT_TRUE(names.empty());
  o.SetMember("a", "x");
  o.Push("x");
  o.Reset(5);
  auto m = o.GetMemberObject("a");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->HasEngine());
  EXPECT_FALSE(o.GetElementObject(0)->HasEngine());
}

TEST(JsonObject, EngineLostOnParse) {
  // Creation works once, then fails: Parse has thrown the old engine away.
  int calls = 0;
  JsonObject o([&]() -> std::shared_ptr<ScriptEngine> {
    return ++calls == 1 ? platform::CreateScriptEngine() : nullptr;
  });
  // One creation has succeeded by here. Parse asks for a fresh engine, gets nullptr, and is left
  // with none.
  EXPECT_TRUE(o.HasEngine());
  EXPECT_FALSE(o.Parse("{}"));
  EXPECT_FALSE(o.HasEngine());
  EXPECT_EQ(o.ToJsonText(), "");
}

// Answers from the network are run as programs. Each must end within the
// call budget, keep the heap under its cap, and leave the next read working.
TEST(JsonObject, HostileAnswers) {
  // 100,000 opening brackets and as many closing ones: a valid nested array, deep enough to test
  // nesting limits.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Row {
    const char* name;
    std::string answer;
    Text want;
  };
  // Answers that never end, grow without bound or nest too deep must all come back empty. A loop
  // sent as a member string yields "null", and so does a 1 MiB string member, while the 100 MiB
  // one gives empty text.
  const Row rows[] = {
      {"endless loop", "(function(){for(;;){}})()", ""},
      {"endless loop that catches", "(function(){for(;;){try{for(;;){}}catch(e){}}})()", ""},
      {"stringify replaced by a loop",
       R"(JSON.stringify=function(){for(;;){}}, {"ticker":{"last":"1"}})", ""},
      {"loop inside a member", R"x({"ticker":{"last":"(function(){for(;;){}})()"}})x", "null"},
      {"memory bomb", "(function(){var s='x';for(;;)s+=s})()", ""},
      {"object bomb", "(function(){var a=[];for(;;)a.push({})})()", ""},
      {"global bomb", "(function(){bomb=[];for(;;)bomb.push([1,2,3])})()", ""},
      {"huge repeat", "'x'.repeat(1<<30)", ""},
      {"huge sparse join", "new Array(4e9).join('')", ""},
      {"deep nesting", deep, ""},
      {"deep nesting in a member", R"({"ticker":{"last":)" + deep + "}}", ""},
      {"deep recursion", "(function f(){return f()+1})()", ""},
      {"deep structure stringified",
       R"({"ticker":{"last":(function(){var a=[];for(var i=0;i<100000;i++)a=[a];return a})()}})",
       ""},
      {"big string", R"({"ticker":{"last":")" + std::string(1 << 20, '7') + "\"}}", "null"},
      {"huge string", R"({"ticker":{"last":")" + std::string(100 << 20, '7') + "\"}}", ""},
  };
  Recorder rec;
  // The call budget scales with kSlowdown, like the time bound checked below, so slower builds
  // keep the same margin.
  rec.limits.budget = std::chrono::milliseconds(250) * kSlowdown;
  // Kept engines let the loop read each one's peak heap after the read.
  rec.keepEngines = true;
  JsonObject worker(rec.Factory());
  for (const Row& r : rows) {
    // Set back to zero for each row, so the time check covers only that row's calls.
    rec.longestCall = {};
    EXPECT_EQ(ReadLast(worker, r.answer), r.want) << r.name;
    // Generous against a loaded machine, but far below "never ends".
    EXPECT_LT(rec.longestCall, std::chrono::milliseconds(1500) * kSlowdown) << r.name;
    for (auto& e : rec.engines) EXPECT_LE(e->HeapUse().peak, e->HeapUse().cap) << r.name;
    // Cleared so the next row checks only engines made from here on, including those of the
    // recovery read below.
    rec.engines.clear();
    // The same worker must read a normal answer after each hostile one.
    EXPECT_EQ(ReadLast(worker, R"({"ticker":{"last":"33.15"}})"), "33.15") << "after " << r.name;
  }
}

TEST(JsonObject, LargeAnswerWithinLimits) {
  // A big but legitimate answer goes through.
  std::string answer =
      R"({"pad":")" + std::string(4 << 20, 'p') + R"(","ticker":{"last":"33.15"}})";
  JsonObject worker;
  EXPECT_EQ(ReadLast(worker, answer), "33.15");
}
