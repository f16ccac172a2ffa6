function status = help_blocks_test()
% The %!test and %!error blocks of the help files.
  for name = {'CubeSample', 'CoefScatter', 'BinPower', 'WarpPower', 'MutualInfo', 'CubePrefilter', 'CubeHalve', 'WarpField'}
    check(['test ' name{1}], test(name{1}));
  end
  status = check_summary();
end
