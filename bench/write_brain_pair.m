function write_brain_pair(folder, resolution)
% write_brain_pair  The warped real brain (warped_brain) for the tools that
% the benchmark runs beside ours: fixed.mhd and moving.mhd (float), and
% pair.mat with both volumes, the known displacement and the brain mask.
  [fixed, moving, truth, inside, voxel] = warped_brain(resolution);
  writeMeta(fullfile(folder, 'fixed'), fixed, voxel);
  writeMeta(fullfile(folder, 'moving'), moving, voxel);
  save('-binary', fullfile(folder, 'pair.mat'), 'fixed', 'moving', 'truth', 'inside', 'voxel');
end

function writeMeta(base, V, voxel)
  [~, name] = fileparts(base);
  fid = fopen([base '.raw'], 'w');
  fwrite(fid, single(V), 'float32', 0, 'ieee-le');
  fclose(fid);
  fid = fopen([base '.mhd'], 'w');
  fprintf(fid, ['ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n' ...
                'DimSize = %d %d %d\nElementSpacing = %g %g %g\nOffset = 0 0 0\nElementType = MET_FLOAT\n' ...
                'ElementDataFile = %s.raw\n'], size(V), voxel, name);
  fclose(fid);
end
