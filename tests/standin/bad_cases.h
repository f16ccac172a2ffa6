// A table of calls that a module must refuse, and the check that it refuses
// each with its identifier and message before it creates anything.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace standin
