function info = image_info(g)
% image_info  The INFO of nifti_read, for an image of another format
% (metaimage_read, nrrd_read).
%
%   INFO = image_info(G)
%
%   G fields: affine (4 x 4, 0-based voxels to world, RAS), oriented (true
%   when the format places the image in a world space), dim (the extents
%   as read), class, byte_order, header (the header's text), units,
%   steps (1 x 4, the steps of the 4th to 7th dimensions), format,
%   orientation (the format's own words for it), data_file.
%
%   INFO has nifti_read's fields: voxel_size (the affine's column
%   lengths), affine, qform_code and sform_code (1, scanner, when
%   oriented; else 0), datatype (NIfTI's code for the class), header,
%   byte_order, dim, pixdim ([1 voxel_size steps]), units, time_units
%   (''), intent_code (0), intent_name, description (''); and format,
%   orientation and data_file.
%
%   See also nifti_read, metaimage_read, nrrd_read.
  codes = struct('uint8', 2, 'int16', 4, 'int32', 8, 'single', 16, 'double', 64, 'int8', 256, ...
                 'uint16', 512, 'uint32', 768, 'int64', 1024, 'uint64', 1280);
  code = double(g.oriented);
  info.voxel_size = sqrt(sum(g.affine(1:3, 1:3) .^ 2, 1));
  info.affine = g.affine;
  info.qform_code = code;
  info.sform_code = code;
  info.datatype = codes.(g.class);
  info.header = g.header;
  info.byte_order = g.byte_order;
  info.dim = g.dim;
  info.pixdim = [1, info.voxel_size, g.steps];
  info.units = g.units;
  info.time_units = '';
  info.intent_code = 0;
  info.intent_name = '';
  info.description = '';
  info.format = g.format;
  info.orientation = g.orientation;
  info.data_file = g.data_file;
end
