function status = warpfield_bad_input_test()
  status = run_isolated_cases('warpfield_bad_input_cases') > 0;
end
