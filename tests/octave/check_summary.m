function status = check_summary()
% Prints the tally of check() and returns 0 when nothing failed.
  global CHECK_PASSED CHECK_FAILED
  if isempty(CHECK_PASSED)
    CHECK_PASSED = 0;
    CHECK_FAILED = 0;
  end
  printf('%d passed, %d failed\n', CHECK_PASSED, CHECK_FAILED);
  status = CHECK_FAILED > 0;
  CHECK_PASSED = [];
  CHECK_FAILED = [];
end
