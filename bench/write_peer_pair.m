function write_peer_pair(n, folder)
% write_peer_pair  Writes the benchmarks' n^3 pair (synthetic_pair) as
% MetaImage files fixed.mhd and moving.mhd (float, 1 mm voxels) in FOLDER,
% for the registration tools that the benchmark runs beside ours.
  [F, M] = synthetic_pair(n);
  write_meta_image(fullfile(folder, 'fixed'), F);
  write_meta_image(fullfile(folder, 'moving'), M);
end
