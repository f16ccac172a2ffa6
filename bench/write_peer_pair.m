function write_peer_pair(n, folder)
% write_peer_pair  Writes the benchmarks' n^3 pair (synthetic_pair) as
% MetaImage files fixed.mhd and moving.mhd (float, 1 mm voxels) in FOLDER,
% for the registration tools that the benchmark runs beside ours.
  [F, M] = synthetic_pair(n);
  writeMeta(fullfile(folder, 'fixed'), F);
  writeMeta(fullfile(folder, 'moving'), M);
end

function writeMeta(base, V)
  [~, name] = fileparts(base);
  fid = fopen([base '.raw'], 'w');
  fwrite(fid, single(V), 'float32', 0, 'ieee-le');
  fclose(fid);
  fid = fopen([base '.mhd'], 'w');
  fprintf(fid, ['ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n' ...
                'DimSize = %d %d %d\nElementSpacing = 1 1 1\nOffset = 0 0 0\nElementType = MET_FLOAT\n' ...
                'ElementDataFile = %s.raw\n'], size(V, 1), size(V, 2), size(V, 3), name);
  fclose(fid);
end
