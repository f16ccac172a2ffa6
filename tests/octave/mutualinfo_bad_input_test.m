function status = mutualinfo_bad_input_test()
  status = run_isolated_cases('mutualinfo_bad_input_cases') > 0;
end
