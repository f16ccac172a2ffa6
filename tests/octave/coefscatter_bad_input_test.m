function status = coefscatter_bad_input_test()
  status = run_isolated_cases('coefscatter_bad_input_cases') > 0;
end
