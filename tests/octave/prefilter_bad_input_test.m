function status = prefilter_bad_input_test()
  status = run_isolated_cases('prefilter_bad_input_cases') > 0;
end
