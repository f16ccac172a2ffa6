function warp_file(in_file, result, out_file, kind)
% warp_file  Carry an image or label file of MOVING's world onto FIXED's grid.
%
%   warp_file(IN_FILE, RESULT, OUT_FILE)
%   warp_file(IN_FILE, RESULT, OUT_FILE, KIND)
%
%   IN_FILE is an image file (any format image_read reads) in MOVING's world (MOVING itself, another
%   contrast of the same session, an atlas's labels), on any grid: its
%   header places it. RESULT comes from register_volumes or register_files.
%   OUT_FILE (.nii, .nii.gz or .mha: image_write) receives it on FIXED's
%   grid, with FIXED's orientation (from RESULT.fixed_affine). KIND is 'labels' (nearest voxel, the file's
%   class kept, never blended: warp_labels) or 'image' (cubic B-spline
%   interpolation, single); default 'labels' for integer files, else
%   'image'.
%
%   See also warp_labels, register_files, image_read, image_write.
  if nargin < 3 || ~ischar(in_file) || ~ischar(out_file) || ~isstruct(result) || ~isfield(result, 'jacobian')
    error('warp_file:badInput', 'warp_file: IN_FILE, a RESULT of register_volumes and OUT_FILE are needed');
  end
  [v, info] = image_read(in_file);
  n = size(v);
  if numel(n) > 3 && prod(n(4:end)) > 1
    error('warp_file:badInput', 'warp_file: %s holds more than one volume', in_file);
  end
  n(end + 1:3) = 1;
  v = reshape(v, n(1:3));
  if nargin < 4
    kind = 'image';
    if isinteger(v) || islogical(v)
      kind = 'labels';
    end
  end
  switch kind
    case 'labels'
      warped = warp_labels(v, result, info.affine);
    case 'image'
      c = spline_coefficients(double(v));
      m = size(result.jacobian);
      m(end + 1:3) = 1;
      warped = zeros(m, 'single');
      count = prod(m);
      for first = 1:2^20:count
        rows = first:min(count, first + 2^20 - 1);
        warped(rows) = single(CubeSample(moving_voxels(result, info.affine, rows), c, [0 0 0]));
      end
    otherwise
      error('warp_file:badInput', 'warp_file: KIND must be ''labels'' or ''image''');
  end
  A = result.fixed_affine;
  out_info = struct('affine', A, 'voxel_size', voxel_sizes(A), 'qform_code', 1, 'sform_code', 1);
  if isfield(result, 'fixed_info')
    out_info = result.fixed_info;
  end
  image_write(out_file, warped, out_info);
end
