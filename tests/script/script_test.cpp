// The script engine: reads in each kind, texts across the GBK boundary, the
// sandbox (time budget, heap cap, deep nesting, the worker's stop), and fresh
// engines made from the heaps of ended ones.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/script/ScriptEngine.h"
#include "platform/text/Text.h"
#include "platform/thread/Thread.h"
#include "tests/support/Sanitizers.h"

using namespace platform;
using namespace std::chrono_literals;
using testing_support::kSlowdown;
using testing_support::kThreadSanitizer;
using text::Text;

namespace {

// ThreadSanitizer keeps its thread state on the stack: a small stack must
// leave it room.
constexpr std::size_t kSmallStack = std::size_t{kThreadSanitizer ? 2 : 1} << 20;

// A budget for calls that must end by another limit (the heap cap, a nesting
// limit, a stop): far beyond what they take on a loaded machine under the
// sanitizers, so the time budget never comes first.
constexpr std::chrono::milliseconds kAmpleBudget = 120s;

Text G(std::u8string_view utf8) { return text::FromUtf8(utf8); }

std::shared_ptr<ScriptEngine> NewEngine(ScriptLimits limits = {}) {
  auto e = CreateScriptEngine(limits);
  if (e) e->SetLanguage("JavaScript");
  return e;
}

// The CPU time used so far by the thread whose CPU clock is `clock`.
std::chrono::nanoseconds ThreadCpuTime(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Waits until the thread whose CPU clock is `clock` has used `amount` of CPU
// time from now on (or a minute has passed): then a thread that does nothing
// but run a script is surely running it, however long the machine took to
// schedule it.
void WaitForCpu(clockid_t clock, std::chrono::nanoseconds amount) {
  const auto start = ThreadCpuTime(clock);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (ThreadCpuTime(clock) - start < amount && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
}

// A worker's endless script: Run (on the worker) spins in it until the
// worker's end interrupts it; WaitUntilSpinning (on the test's thread)
// returns once the script has burnt some CPU, so the end lands inside it.
class EndlessScript {
 public:
  // True when the script ended by ThreadEnded.
  bool Run(ScriptEngine& e) {
    clockid_t cpu{};
    pthread_getcpuclockid(pthread_self(), &cpu);
    cpu_ = cpu;
    running_ = true;
    try {
      e.Eval("for(;;){}");
    } catch (const ThreadEnded&) {
      return true;
    }
    return false;
  }
  void WaitUntilSpinning() const {
    while (!running_) std::this_thread::sleep_for(1ms);
    WaitForCpu(cpu_, 20ms);
  }

 private:
  std::atomic<clockid_t> cpu_{};
  std::atomic<bool> running_{false};
};

// Takes every idle heap into an engine held by the caller: the next engine
// is then made anew, and once it has ended, its heap is the only idle one.
std::vector<std::shared_ptr<ScriptEngine>> HoldIdleHeaps() {
  std::vector<std::shared_ptr<ScriptEngine>> held;
  for (int i = 0; i < 64 && IdleScriptHeaps() > 0; ++i) held.push_back(CreateScriptEngine());
  EXPECT_EQ(IdleScriptHeaps(), 0u);
  return held;
}

// What a script sees of its environment: the global object, its members and
// theirs two levels down (the built-ins' prototypes and methods), with their
// attributes, and the values of those that are not objects.
constexpr const char* kEnvironment = R"((function(){
  var out = [], seen = [];
  function walk(o, path, depth) {
    if (seen.indexOf(o) >= 0) { out.push(path + ' seen'); return; }
    seen.push(o);
    out.push(path + (Object.isExtensible(o) ? ' open' : ' closed'));
    var names = Object.getOwnPropertyNames(o).sort();
    for (var i = 0; i < names.length; i++) {
      var d = Object.getOwnPropertyDescriptor(o, names[i]);
      var v = d.value, t = d.get || d.set ? 'accessor' : typeof v;
      var line = path + '.' + names[i] + ' ' + t + ' ' + (d.writable ? 'w' : '') +
          (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '');
      if (t !== 'object' && t !== 'accessor') line += ' ' + String(v);
      out.push(line);
      if (depth < 2 && (t === 'object' || t === 'function') && v !== null)
        walk(v, path + '.' + names[i], depth + 1);
    }
  }
  walk(this, 'this', 0);
  return out.join('\n');
})())";

// The environment of an engine on a heap that Duktape has just made.
Text NewHeapEnvironment() {
  auto held = HoldIdleHeaps();
  auto e = NewEngine();
  return e ? e->EvalText(kEnvironment) : Text();
}

}  // namespace

TEST(ScriptEngine, ReadsInEachKind) {
  struct Row {
    const char* code;
    double number;
    bool numberOk;
    bool truth;
    bool truthOk;
    Text text;
    bool textOk;
  };
  const Row rows[] = {
      {"undefined", 0, true, false, true, "", true},
      {"null", 0, false, false, false, "", false},
      {"true", -1, true, true, true, "true", true},
      {"false", 0, true, false, true, "false", true},
      {"33.10", 33.1, true, true, true, "33.1", true},
      {"0", 0, true, false, true, "0", true},
      {"1e21", 1e21, true, true, true, "1e+21", true},
      {"'12'", 12, true, true, true, "12", true},
      {"' -7.5 '", -7.5, true, true, true, " -7.5 ", true},
      {"'0'", 0, true, false, true, "0", true},
      {"'True'", 0, false, true, true, "True", true},
      {"'abc'", 0, false, false, false, "abc", true},
      {"''", 0, false, false, false, "", true},
      {"'0x10'", 0, false, false, false, "0x10", true},
      {"'Infinity'", 0, false, false, false, "Infinity", true},
      {"[5]", 5, true, true, true, "5", true},
      {"[1,2]", 0, false, false, false, "1,2", true},
      {"({})", 0, false, false, false, "[object Object]", true},
      {"({toString:function(){throw 1}})", 0, false, false, false, "", false},
      {"Symbol('s')", 0, false, false, false, "", false},
      {"syntax error (", 0, false, false, false, "", false},
      {"throw 7", 0, false, false, false, "", false},
      {"missing.member", 0, false, false, false, "", false},
  };
  auto e = NewEngine();
  ASSERT_NE(e, nullptr);
  for (const Row& r : rows) {
    EXPECT_EQ(e->EvalNumber(r.code), r.number) << r.code;
    EXPECT_EQ(e->LastFailure() == ScriptFailure::kNone, r.numberOk) << r.code << " as number";
    EXPECT_EQ(e->EvalBool(r.code), r.truth) << r.code;
    EXPECT_EQ(e->LastFailure() == ScriptFailure::kNone, r.truthOk) << r.code << " as bool";
    EXPECT_EQ(e->EvalText(r.code), r.text) << r.code;
    EXPECT_EQ(e->LastFailure() == ScriptFailure::kNone, r.textOk) << r.code << " as text";
  }
  EXPECT_TRUE(std::isnan(e->EvalNumber("0/0")));
  EXPECT_EQ(e->EvalText("0/0"), "NaN");
}

TEST(ScriptEngine, TextsCrossAsGbk) {
  auto e = NewEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Eval(G(u8"var 价格='最新价'")));
  EXPECT_EQ(e->EvalText(G(u8"价格")), G(u8"最新价"));
  EXPECT_EQ(e->EvalNumber(G(u8"价格.length")), 3);
  struct Row {
    const char* name;
    const char* code;
    Text want;
  };
  const Row rows[] = {
      {"GBK's euro sign", "'a\\u20acb'",
       "a\x80"
       "b"},
      {"beyond the BMP", "'a\\ud83d\\ude00b'", "a?b"},
      {"lone surrogate", "'a\\ud800b'", "a?b"},
      {"zero character ends the text", "'a\\u0000b'", "a"},
      {"missing in GBK", "'\\u0e01'", "?"},
  };
  for (const Row& r : rows) EXPECT_EQ(e->EvalText(r.code), r.want) << r.name;
  // A byte sequence that is not GBK is replaced on the way in, not refused.
  EXPECT_EQ(e->EvalText("'x\xFF'"), "x?");
}

TEST(ScriptEngine, CompletionValuesAndGlobals) {
  auto e = NewEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->EvalNumber("var a=1; a+1"), 2);
  EXPECT_EQ(e->EvalNumber("a"), 1);  // a var of Eval is a global
  EXPECT_TRUE(e->AddCode("var b=a+2"));
  EXPECT_EQ(e->EvalNumber("b"), 3);
  EXPECT_EQ(e->EvalText("var s=''; for (var k in {x:1,y:2}) {s=s+ k+','; }"), "x,y,");
  EXPECT_FALSE(e->AddCode("var ("));
  EXPECT_EQ(e->LastFailure(), ScriptFailure::kScript);
  EXPECT_EQ(e->EvalText("typeof eval('1+1')"), "number");
}

// Code run again (in any engine) comes from its cached bytecode from the
// second time on: it must declare the same globals, give the same values and
// fail the same way, and eval code must stay eval code (its completion value,
// its variables deletable) while a program's variables are not.
TEST(ScriptEngine, CodeRunAgainBehavesTheSame) {
  const char* program = "var g=40; function f(){return g+2} (function(){'use strict'; h=1})()";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto e = NewEngine();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->AddCode(program));  // strict code: h is undeclared
    EXPECT_EQ(e->EvalNumber("f()"), 42);
    EXPECT_TRUE(e->AddCode("var k=f()-2"));
    EXPECT_EQ(e->EvalNumber("k"), 40);
    EXPECT_FALSE(e->AddCode("var ("));
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kScript);
    EXPECT_FALSE(e->EvalBool("delete k"));  // a program's var stays
    EXPECT_EQ(e->EvalNumber("var q=3; q*2"), 6);
    EXPECT_TRUE(e->EvalBool("delete q"));  // an eval's var goes
    EXPECT_EQ(e->EvalText("typeof q"), "undefined");
    EXPECT_EQ(e->EvalText("this===Function('return this')()"), "true");
    EXPECT_EQ(e->EvalText("function d(){return 'd'} d()"), "d");
    EXPECT_EQ(e->EvalNumber("var ("), 0);
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kScript);
    EXPECT_EQ(e->EvalText("throw 1"), "");
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kScript);
  }
}

TEST(ScriptEngine, NeedsALanguage) {
  auto e = CreateScriptEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->Eval("1"));
  EXPECT_EQ(e->LastFailure(), ScriptFailure::kNoLanguage);
  EXPECT_FALSE(e->SetLanguage("VBScript"));
  EXPECT_EQ(e->EvalNumber("1"), 0);
  EXPECT_TRUE(e->SetLanguage("javascript"));
  EXPECT_EQ(e->EvalNumber("1"), 1);
}

TEST(ScriptEngine, RawValueHoldsUntilReleased) {
  auto e = NewEngine({kAmpleBudget});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->EvalValue("null").Type(), ScriptValueType::kNull);
  EXPECT_EQ(e->EvalValue("'x'").Type(), ScriptValueType::kString);
  EXPECT_EQ(e->EvalValue("undefined").Type(), ScriptValueType::kUndefined);
  std::size_t before = e->HeapUse().now;
  ScriptValue v =
      e->EvalValue("(function(){var a=[];for(var i=0;i<100000;i++)a.push(i);return a})()");
  EXPECT_EQ(v.Type(), ScriptValueType::kObject);
  EXPECT_GT(e->HeapUse().now, before + 500000);  // only the handle keeps the array
  v.Release();
  EXPECT_LT(e->HeapUse().now, before + 50000);
  // A value outliving its engine keeps the heap until it goes.
  ScriptValue kept = e->EvalValue("({})");
  const std::size_t heaps = LiveScriptHeaps();
  e.reset();
  EXPECT_EQ(LiveScriptHeaps(), heaps);
  EXPECT_EQ(kept.Type(), ScriptValueType::kObject);
  kept.Release();
  EXPECT_EQ(LiveScriptHeaps(), heaps - 1);
}

TEST(ScriptEngine, NoHostBindings) {
  auto e = NewEngine();
  ASSERT_NE(e, nullptr);
  for (const char* name : {"Duktape", "require", "module", "exports", "process", "print", "alert",
                           "console", "XMLHttpRequest", "fetch", "setTimeout"})
    EXPECT_EQ(e->EvalText(std::string("typeof ") + name), "undefined") << name;
}

// Each hostile script fails by the limit it is meant to meet, the heap stays
// under the cap and the engine answers the next call. Only one limit can end
// each row: an endless row gets a short budget and never fills the heap; every
// other row gets an ample budget, so that its own limit comes first however
// slow the machine is.
TEST(ScriptEngine, HostileScriptsFailCleanly) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Row {
    const char* name;
    std::string code;
    ScriptFailure want;
  };
  const Row rows[] = {
      {"endless loop", "for(;;){}", ScriptFailure::kTimeout},
      {"endless loop that catches", "for(;;){try{for(;;){}}catch(e){}}", ScriptFailure::kTimeout},
      {"endless loop in a finally", "for(;;){try{for(;;){}}finally{for(;;){}}}",
       ScriptFailure::kTimeout},
      {"huge sparse join", "new Array(4e9).join('')", ScriptFailure::kTimeout},
      // Few instructions, each a long built-in or a long comparison: counting
      // instructions alone would let these run for many seconds. A single
      // instruction stays well inside the bound below, even under the
      // sanitizers on a loaded machine.
      {"built-in called in a loop",
       "var a=new Uint8Array(1<<20);for(;;)Array.prototype.reverse.call(a)",
       ScriptFailure::kTimeout},
      {"long instructions in a loop",
       "var s='x'.repeat(1<<20)+'a',t='x'.repeat(1<<20)+'b';for(;;)s<t", ScriptFailure::kTimeout},
      {"regular expression backtracking",
       "/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", ScriptFailure::kTimeout},
      {"string doubling", "(function(){var s='x';for(;;)s+=s})()", ScriptFailure::kMemory},
      {"huge repeat", "'x'.repeat(1<<30)", ScriptFailure::kMemory},
      {"deep nesting", deep, ScriptFailure::kScript},
      {"deep recursion", "(function f(){return f()+1})()", ScriptFailure::kScript},
      {"deep structure to text",
       "(function(){var a=[];for(var i=0;i<100000;i++)a=[a];return String(a)})()",
       ScriptFailure::kScript},
      {"deep structure to JSON",
       "(function(){var a=[];for(var i=0;i<100000;i++)a=[a];return JSON.stringify(a)})()",
       ScriptFailure::kScript},
  };
  for (const Row& r : rows) {
    const bool endless = r.want == ScriptFailure::kTimeout;
    ScriptLimits limits;
    limits.budget = endless ? 200ms * kSlowdown : kAmpleBudget;
    if (r.want == ScriptFailure::kMemory) limits.heapCap = std::size_t{16} << 20;  // fills sooner
    auto e = NewEngine(limits);
    ASSERT_NE(e, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e->EvalText(r.code), "") << r.name;
    EXPECT_EQ(e->LastFailure(), r.want) << r.name;
    // Generous against a loaded machine, but far below "never ends".
    if (endless) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms * kSlowdown) << r.name;
    }
    EXPECT_LE(e->HeapUse().peak, e->HeapUse().cap) << r.name;
    EXPECT_EQ(e->EvalNumber("6*7"), 42) << "after " << r.name;
  }
}

// Recursion that Duktape's own limits allow (regular expressions may nest
// 10,000 deep) still fails cleanly on a thread whose stack is too small for
// it, instead of overflowing the stack.
TEST(ScriptEngine, SmallStackFailsCleanly) {
  struct Result {
    bool deepOk = true;
    ScriptFailure deepFailure = ScriptFailure::kNone;
    double after = 0;
  } result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Result*>(arg);
    auto e = NewEngine({kAmpleBudget});
    if (!e) return nullptr;
    r->deepOk = e->Eval("new RegExp('('.repeat(9000) + ')'.repeat(9000))");
    r->deepFailure = e->LastFailure();
    r->after = e->EvalNumber("6*7");
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(result.deepOk);
  EXPECT_EQ(result.deepFailure, ScriptFailure::kScript);
  EXPECT_EQ(result.after, 42);
}

TEST(ScriptEngine, FullHeapFailsAtOnce) {
  ScriptLimits limits;
  limits.budget = kAmpleBudget;  // the heap is what ends the script
  limits.heapCap = 8 << 20;
  auto e = NewEngine(limits);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->Eval("kept=[];for(;;)kept.push([1,2,3])"));
  EXPECT_EQ(e->LastFailure(), ScriptFailure::kMemory);
  EXPECT_LE(e->HeapUse().peak, limits.heapCap);
  // The script's data fills the heap for good: later calls fail at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e->EvalNumber("1+1"), 0);
  EXPECT_EQ(e->LastFailure(), ScriptFailure::kMemory);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms * kSlowdown);
  EXPECT_EQ(CreateScriptEngine({1000ms, 16 << 10}), nullptr);  // too small to start
}

// Ending the worker interrupts its running script at once; the call throws
// ThreadEnded once the engine has returned, and so does every later call.
TEST(ScriptEngine, StopInterruptsRunningScript) {
  EndlessScript endless;
  std::atomic<bool> scriptEnded{false};
  std::atomic<int> ended{0};
  std::atomic<bool> laterCallRan{false};
  ThreadHandle h = StartThread([&] {
    ScriptLimits limits;
    limits.budget = 60s;
    auto e = NewEngine(limits);
    if (endless.Run(*e)) {
      scriptEnded = true;
      ++ended;
    }
    try {
      e->Eval("1");
      laterCallRan = true;
    } catch (const ThreadEnded&) {
      ++ended;
    }
    try {
      CreateScriptEngine();
    } catch (const ThreadEnded&) {
      ++ended;
    }
  });
  ASSERT_NE(h, 0u);
  endless.WaitUntilSpinning();
  auto start = std::chrono::steady_clock::now();
  EndThread(h);
  EXPECT_TRUE(JoinThread(h, 5000ms * kSlowdown));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms * kSlowdown);
  EXPECT_TRUE(scriptEnded);
  EXPECT_EQ(ended, 3);
  EXPECT_FALSE(laterCallRan);
}

// A fresh engine made from the heap of a used one sees nothing of it, what
// its script did and however its last call ended, on the thread that used it
// or another.
TEST(ScriptEngine, FreshEngineSeesNothingOfTheLastOne) {
  const Text pristine = NewHeapEnvironment();
  ASSERT_NE(pristine.find("this.JSON.stringify function"), Text::npos);
  struct Row {
    const char* name;
    ScriptLimits limits;
    const char* code;
    ScriptFailure want;
  };
  const Row rows[] = {
      {"globals", {}, "var g=1; h=2; this.k=3; function f(){}", ScriptFailure::kNone},
      {"built-ins changed",
       {},
       "Object.prototype.x=1; Array.prototype.push=null; delete Object.prototype.hasOwnProperty;"
       "Object.freeze(String.prototype); Math.y=2",
       ScriptFailure::kNone},
      {"JSON.stringify replaced",
       {},
       "JSON.stringify=function(){return 'x'}",
       ScriptFailure::kNone},
      {"heap filled to its cap",
       {kAmpleBudget, std::size_t{8} << 20},
       "kept=[];for(;;)kept.push([1,2,3])",
       ScriptFailure::kMemory},
      {"interrupted by its budget",
       {200ms * kSlowdown},
       "var t=1;for(;;){}",
       ScriptFailure::kTimeout},
  };
  for (const Row& r : rows) {
    for (bool otherThread : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (otherThread ? ", on another thread" : ""));
      auto held = HoldIdleHeaps();
      ScriptHeapUse atStart;
      bool ran = false;
      auto use = [&] {
        auto e = NewEngine(r.limits);
        if (!e) return;
        atStart = e->HeapUse();
        // A value stashed and held past the engine: the heap is kept for the
        // next engine only when the value goes.
        ScriptValue value = e->EvalValue("({a:[1,2,3]})");
        e->EvalText(r.code);
        ran = e->LastFailure() == r.want;
        if (r.want == ScriptFailure::kMemory) ran = ran && e->EvalNumber("1") == 0;
        e.reset();
        if (IdleScriptHeaps() != 0) ran = false;
        value.Release();
      };
      if (otherThread) {
        std::thread(use).join();
      } else {
        use();
      }
      ASSERT_TRUE(ran);
      ASSERT_EQ(IdleScriptHeaps(), 1u);
      auto e = NewEngine();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(IdleScriptHeaps(), 0u);  // the used engine's heap
      EXPECT_EQ(e->HeapUse().now, atStart.now);
      EXPECT_EQ(e->HeapUse().peak, atStart.peak);
      EXPECT_EQ(e->EvalText(kEnvironment), pristine);
      EXPECT_EQ(e->EvalText("JSON.stringify({a:[1,'x']})"), R"({"a":[1,"x"]})");
      EXPECT_EQ(e->EvalText("typeof g + typeof kept + typeof t + ({}).x"),
                "undefinedundefinedundefinedundefined");
      EXPECT_EQ(e->EvalValue("({})").Type(), ScriptValueType::kObject);
    }
  }
}

TEST(ScriptEngine, FreshEngineAfterTheWorkersEnd) {
  const Text pristine = NewHeapEnvironment();
  auto held = HoldIdleHeaps();
  EndlessScript endless;
  std::atomic<bool> scriptEnded{false};
  std::atomic<std::size_t> liveAtStart{0};
  ThreadHandle h = StartThread([&] {
    auto e = NewEngine({60s});
    liveAtStart = e->HeapUse().now;
    e->Eval("var g=1; Object.prototype.x=1");
    scriptEnded = endless.Run(*e);
  });
  ASSERT_NE(h, 0u);
  endless.WaitUntilSpinning();
  EndThread(h);
  ASSERT_TRUE(JoinThread(h, 5000ms * kSlowdown));
  EXPECT_TRUE(scriptEnded);
  ASSERT_EQ(IdleScriptHeaps(), 1u);
  auto e = NewEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(IdleScriptHeaps(), 0u);
  EXPECT_EQ(e->HeapUse().now, liveAtStart);
  EXPECT_EQ(e->EvalText(kEnvironment), pristine);
  EXPECT_EQ(e->EvalNumber("6*7"), 42);  // the worker's end is not this thread's
}

// A raw value that outlives its engine keeps the heap from the next engines.
// Were it handed on, the value's release would drop what the next engine
// keeps under the same stash key.
TEST(ScriptEngine, HeapHeldByAValueIsNotReused) {
  auto held = HoldIdleHeaps();
  auto a = NewEngine({kAmpleBudget});
  ASSERT_NE(a, nullptr);
  ScriptValue kept = a->EvalValue("({})");
  a.reset();
  EXPECT_EQ(IdleScriptHeaps(), 0u);
  auto b = NewEngine({kAmpleBudget});
  ASSERT_NE(b, nullptr);
  ScriptValue big =
      b->EvalValue("(function(){var a=[];for(var i=0;i<100000;i++)a.push(i);return a})()");
  const std::size_t now = b->HeapUse().now;
  kept.Release();
  EXPECT_EQ(IdleScriptHeaps(), 1u);
  EXPECT_EQ(b->HeapUse().now, now);
  big.Release();
  EXPECT_LT(b->HeapUse().now, now - 500000);
}

// Each engine has the limits it was made with, whatever the heap had before.
TEST(ScriptEngine, ReusedHeapTakesTheNewLimits) {
  auto held = HoldIdleHeaps();
  const char* twentyMiB = "'x'.repeat(20<<20).length";
  {
    auto e = NewEngine({kAmpleBudget, std::size_t{8} << 20});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->EvalNumber(twentyMiB), 0);
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kMemory);
  }
  ASSERT_EQ(IdleScriptHeaps(), 1u);
  {
    auto e = NewEngine({kAmpleBudget});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(IdleScriptHeaps(), 0u);
    EXPECT_EQ(e->HeapUse().cap, ScriptLimits().heapCap);
    EXPECT_EQ(e->EvalNumber(twentyMiB), 20 << 20);
  }
  ASSERT_EQ(IdleScriptHeaps(), 1u);
  {
    auto e = NewEngine({200ms * kSlowdown, std::size_t{8} << 20});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(IdleScriptHeaps(), 0u);
    EXPECT_EQ(e->HeapUse().cap, std::size_t{8} << 20);
    EXPECT_EQ(e->EvalNumber(twentyMiB), 0);
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kMemory);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e->Eval("for(;;){}"));
    EXPECT_EQ(e->LastFailure(), ScriptFailure::kTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms * kSlowdown);
  }
  // An idle heap too big for the cap stays idle.
  ASSERT_EQ(IdleScriptHeaps(), 1u);
  EXPECT_EQ(CreateScriptEngine({1000ms, 16 << 10}), nullptr);
  EXPECT_EQ(IdleScriptHeaps(), 1u);
}

TEST(ScriptEngine, ManyEnginesAtOnce) {
  constexpr int kEngines = 12;
  const std::size_t live = LiveScriptHeaps();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::shared_ptr<ScriptEngine>> engines;
    for (int i = 0; i < kEngines; ++i) {
      auto e = NewEngine();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->EvalText("typeof id"), "undefined") << round << ' ' << i;
      EXPECT_TRUE(e->Eval("var id=" + std::to_string(i)));
      engines.push_back(std::move(e));
    }
    EXPECT_EQ(LiveScriptHeaps(), live + kEngines);
    for (int i = 0; i < kEngines; ++i) EXPECT_EQ(engines[i]->EvalNumber("id"), i);
    for (int i = 0; i < kEngines; i += 2) engines[i].reset();
    engines.clear();
    EXPECT_EQ(LiveScriptHeaps(), live);
    EXPECT_LT(IdleScriptHeaps(), std::size_t{kEngines});  // a few are kept, the others end
  }
}

// Threads making and ending engines at once, each fresh engine clean; some
// heaps go back to the pool through a value that outlived its engine.
TEST(ScriptEngine, EnginesOnManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> dirty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dirty, t] {
      ScriptValue kept;
      for (int i = 0; i < kRounds; ++i) {
        auto e = NewEngine();
        if (!e || e->EvalText("typeof mine + typeof Object.prototype.x") != "undefinedundefined")
          ++dirty;
        e->Eval("var mine=1; Object.prototype.x=1");
        kept = (i + t) % 3 == 0 ? e->EvalValue("[mine]") : ScriptValue();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(dirty, 0);
}
