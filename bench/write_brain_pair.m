function write_brain_pair(folder, resolution, contrast)
% write_brain_pair  The warped real brain (warped_brain) for the tools that
% the benchmark runs beside ours: fixed.mhd and moving.mhd (float), and
% pair.mat with both volumes, the known displacement and the brain mask.
  if nargin < 3
    contrast = 't1';
  end
  [fixed, moving, truth, inside, voxel] = warped_brain(resolution, contrast);
  write_meta_image(fullfile(folder, 'fixed'), fixed, voxel);
  write_meta_image(fullfile(folder, 'moving'), moving, voxel);
  save('-binary', fullfile(folder, 'pair.mat'), 'fixed', 'moving', 'truth', 'inside', 'voxel');
end
