function brain_ours(folder, threads, measure)
% brain_ours  Ours on the benchmark's warped brain (pair.mat): register_volumes
% with its defaults on THREADS threads; prints the time and saves the
% displacement (mm) to ours.mat.
  load(fullfile(folder, 'pair.mat'), 'fixed', 'moving', 'voxel');
  t = tic;
  if nargin < 3
    measure = 'power';
  end
  r = register_volumes(fixed, moving, struct('voxel_size', voxel, 'threads', threads, 'verbose', false, ...
                                             'measure', measure));
  printf('ours: %.1f s\n', toc(t));
  displacement = r.displacement;
  save('-binary', fullfile(folder, 'ours.mat'), 'displacement');
end
