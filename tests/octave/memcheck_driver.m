function status = memcheck_driver()
% The host tests that run in one process, and every bad-input case in
% process, for a run under valgrind.
  status = cubesample_outputs_test();
  status = coefscatter_chain_test() || status;
  status = binpower_outputs_test() || status;
  status = registration_chain_test() || status;
  tables = {'cubesample_bad_input_cases', 'coefscatter_bad_input_cases', 'binpower_bad_input_cases'};
  for t = 1:numel(tables)
    cases = feval(tables{t});
    for k = 1:numel(cases)
      status = check_case(tables{t}, k) || status;
    end
  end
end
