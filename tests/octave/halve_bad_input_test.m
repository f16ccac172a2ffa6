function status = halve_bad_input_test()
  status = run_isolated_cases('halve_bad_input_cases') > 0;
end
