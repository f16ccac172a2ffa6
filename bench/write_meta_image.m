function write_meta_image(base, V, voxel)
% write_meta_image  V as a MetaImage, BASE.mhd and BASE.raw (float, little
% endian), voxels of size VOXEL (default 1 x 1 x 1), for the registration
% tools that the benchmarks run beside ours.
  if nargin < 3
    voxel = [1 1 1];
  end
  [~, name] = fileparts(base);
  fid = fopen([base '.raw'], 'w');
  fwrite(fid, single(V), 'float32', 0, 'ieee-le');
  fclose(fid);
  fid = fopen([base '.mhd'], 'w');
  fprintf(fid, ['ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n' ...
                'DimSize = %d %d %d\nElementSpacing = %g %g %g\nOffset = 0 0 0\nElementType = MET_FLOAT\n' ...
                'ElementDataFile = %s.raw\n'], size(V, 1), size(V, 2), size(V, 3), voxel, name);
  fclose(fid);
end
