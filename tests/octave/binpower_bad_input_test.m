function status = binpower_bad_input_test()
  status = run_isolated_cases('binpower_bad_input_cases') > 0;
end
