function status = cubesample_bad_input_test()
  status = run_isolated_cases('cubesample_bad_input_cases') > 0;
end
