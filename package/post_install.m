function post_install(desc)
% Puts each help file beside its module, in the architecture folder, so that
% `help CubeSample` finds the text next to the .mex that the call runs.
  arch = fullfile(desc.archprefix, [__octave_config_info__('canonical_host_type') '-' ...
                                    __octave_config_info__('api_version')]);
  for name = {'CubeSample', 'CoefScatter', 'BinPower', 'WarpPower', 'MutualInfo', 'CubePrefilter', 'CubeHalve', 'WarpField', 'nifti_gz'}
    source = fullfile(desc.dir, [name{1} '.m']);
    if exist(source, 'file') && isfolder(arch)
      % rename, not movefile: the install prefix is the user's, and
      % movefile hands it to a shell.
      [err, msg] = rename(source, fullfile(arch, [name{1} '.m']));
      if err ~= 0
        error('cubetools: cannot move the help file %s beside its module: %s', source, msg);
      end
    end
  end
end
