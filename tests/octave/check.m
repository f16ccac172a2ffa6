function check(name, condition)
% Records one named check of a test script; see check_summary.
  global CHECK_PASSED CHECK_FAILED
  if isempty(CHECK_PASSED)
    CHECK_PASSED = 0;
    CHECK_FAILED = 0;
  end
  if condition
    CHECK_PASSED = CHECK_PASSED + 1;
  else
    CHECK_FAILED = CHECK_FAILED + 1;
    printf('FAILED  %s\n', name);
  end
end
