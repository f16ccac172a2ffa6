// A table of calls that a module must refuse, and the check that it refuses
// each with its identifier and message before it creates anything.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/environment.h"
#include "standin/module_call.h"

namespace standin {

struct BadCase {
  const char* name;
  int nlhs;
  std::vector<mxArray*> (*inputs)();
  const char* id;
  const char* message;  // a part of the message
};

template <std::size_t N>
void expectEveryCaseRefused(const BadCase (&cases)[N]) {
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CallResult r = callModule(c.nlhs, c.inputs());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->id, c.id);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << r.error->message;
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    for (const Event& e : events()) EXPECT_NE(e.kind, Event::Create);
    for (mxArray* out : r.outputs) EXPECT_EQ(out, nullptr);
    reset();
  }
}

// Values of the thread variable that a module refuses, before it creates
// anything, on a call that is otherwise good; and values that it takes.
inline const char* const kBadThreadValues[] = {"abc", "0", "-1", "1.5", "4x", "100000", " 4", "+4", "1025"};
inline const char* const kGoodThreadValues[] = {"", "1", "0004", "64", "1024"};

template <class Inputs>
void expectThreadValuesChecked(int nlhs, Inputs inputs, const std::string& id) {
  for (const char* value : kBadThreadValues) {
    SCOPED_TRACE(value);
    setVariable("CUBETOOLS_THREADS", value);
    const CallResult r = callModule(nlhs, inputs());
    unsetVariable("CUBETOOLS_THREADS");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->id, id);
    EXPECT_NE(r.error->message.find("CUBETOOLS_THREADS must be a whole number from 1 to 1024, or unset; it is \"" +
                                    std::string(value) + "\""),
              std::string::npos)
        << r.error->message;
    for (const Event& e : events()) EXPECT_NE(e.kind, Event::Create);
    reset();
  }
  for (const char* value : kGoodThreadValues) {
    SCOPED_TRACE(value);
    setVariable("CUBETOOLS_THREADS", value);
    const CallResult r = callModule(nlhs, inputs());
    unsetVariable("CUBETOOLS_THREADS");
    EXPECT_FALSE(r.error) << r.error->message;
    reset();
  }
}

}  // namespace standin
