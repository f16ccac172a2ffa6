/*
 * Calls the linked module's mexFunction once and judges the call afterwards from the record of
 * host calls. Guards are appended to both argument vectors, the record is emptied, and the module
 * runs until it returns or throws HostError. The events and violations are then copied, and the
 * outputs, the printed text and the remaining broken rules are worked out from those copies.
 */
#include "module_call.h"

#include <algorithm>

namespace standin {

namespace {

constexpr int kGuards = 4;

mxArray* guardSentinel() {
  static mxArray* sentinel = nullptr;
  // A fixed, never-dereferenced address that no host call returns.
  return reinterpret_cast<mxArray*>(&sentinel);
}

// Outputs are created in slot order: the k-th array created sits in slot k,
// and its data is taken before the next one is created.
void checkOutputOrder(const CallResult& r, const std::vector<Event>& log, std::vector<std::string>& broken) {
  std::vector<int> created;
  for (const Event& e : log) {
    if (e.kind == Event::Create) created.push_back(e.array);
  }
  // With arrays 7 and 9 created in that order, slot 0 must hold 7 and slot 1 must hold 9; an array
  // created beyond the last slot breaks the rule too.
  for (std::size_t k = 0; k < created.size(); ++k) {
    if (k >= r.outputs.size() || !r.outputs[k] || serial(r.outputs[k]) != created[k]) {
      broken.push_back("output " + std::to_string(k) + " was not stored in its slot in creation order");
    }
  }
  // Serial of the newest array whose data is still untaken, or -1. The last one may stay pending
  // without a fault.
  int pending = -1;
  for (const Event& e : log) {
    if (e.kind == Event::Create) {
      if (pending >= 0) broken.push_back("an output was created before the data of the previous one was taken");
      pending = e.array;
    } else if (e.kind == Event::GetData && e.array == pending) {
      pending = -1;
    }
  }
}

}  // namespace

CallResult callModule(int nlhs, const std::vector<mxArray*>& inputs) {
  const int nrhs = static_cast<int>(inputs.size());
  std::vector<const mxArray*> prhs(inputs.begin(), inputs.end());
  for (int k = 0; k < kGuards; ++k) prhs.push_back(poisonArray());
  const int slots = std::max(nlhs, 1);
  std::vector<mxArray*> plhs(static_cast<std::size_t>(slots), nullptr);
  for (int k = 0; k < kGuards; ++k) plhs.push_back(guardSentinel());

  // Drops what earlier calls recorded but keeps the arrays, so the inputs stay alive.
  clearEvents();
  CallResult r;
  try {
    mexFunction(nlhs, plhs.data(), nrhs, prhs.data());
  } catch (const HostError& e) {
    r.error = e;
  }
  const std::vector<Event> log = events();
  r.broken_rules = violations();
  for (const Event& e : log) {
    if (e.kind == Event::Print) r.printed += e.text;
  }
  r.outputs.assign(plhs.begin(), plhs.begin() + slots);
  for (int k = slots; k < slots + kGuards; ++k) {
    if (plhs[static_cast<std::size_t>(k)] != guardSentinel()) {
      r.broken_rules.push_back("an output was stored at or beyond max(nlhs, 1)");
    }
  }
  checkOutputOrder(r, log, r.broken_rules);
  r.asked_host_for_more = false;
  for (const Event& e : log) r.asked_host_for_more |= e.kind != Event::Print && e.kind != Event::Error;
  return r;
}

}  // namespace standin
