function result = register_files(fixed_file, moving_file, out, opts)
% register_files  Register two image files in world space and write the results.
%
%   RESULT = register_files(FIXED_FILE, MOVING_FILE, OUT)
%   RESULT = register_files(FIXED_FILE, MOVING_FILE, OUT, OPTS)
%
%   Reads both volumes with image_read (NIfTI-1 .nii or .nii.gz,
%   MetaImage .mha or .mhd, NRRD .nrrd or .nhdr, or a DICOM series named by
%   its folder or one of its files, through dicom_read; FIXED and MOVING of
%   any of them) with their voxel-to-world affines (for NIfTI the sform
%   when its code is set, else the qform; for DICOM from the slices'
%   positions and orientation), registers MOVING onto FIXED in world space with
%   register_volumes (OPTS as there; fixed_affine and moving_affine from
%   the headers unless given) and
%   writes, on FIXED's grid with FIXED's header (voxel size, orientation),
%   NIfTI files, or with OPTS.format = 'mha' MetaImage files (.mha in
%   place of .nii.gz, the field a 3-component vector image, LPS mm, as
%   transformix writes it and ITK's tools read it):
%     OUT_registered.nii.gz    MOVING warped onto FIXED (single)
%     OUT_displacement.nii.gz  the displacement as a vector field: X x Y x Z
%                              x 1 x 3 single, intent vector, millimetres,
%                              world axes in the convention ITK-based tools
%                              (plastimatch, elastix's transformix, ANTs)
%                              read: LPS, the NIfTI (RAS) world's first two
%                              axes negated. The world point X (LPS) of a
%                              voxel of FIXED matches X + field(X) of MOVING
%     OUT_affine.txt           the affine stage as an ITK transform file
%                              (AffineTransform_double_3_3, LPS, from FIXED's
%                              world points to MOVING's)
%     OUT_inverse.nii.gz       with OPTS.inverse true: the inverse
%                              displacement on MOVING's grid, in the same
%                              convention (MOVING's world point Y matches
%                              FIXED's Y + field(Y)); it costs an iteration
%                              over every voxel of MOVING, so it is asked for
%   An OUT that names a folder (an existing one, or one ending in /)
%   writes registered.nii.gz, displacement.nii.gz, ... inside it. The
%   output folder is checked before the registration starts; the files
%   written are listed at the end and in RESULT.files. Each file is
%   written whole under a temporary name and renamed (safe_write): a kill
%   leaves the old file and a hidden .NAME.partial-PID, which the next
%   write into that folder removes.
%
%   From the shell: make register FIXED=a.nii.gz MOVING=b.nii.gz OUT=prefix
%   (INVERSE=1 for the inverse, FORMAT=mha for MetaImage outputs)
%
%   Example (plastimatch applies the field to another image of MOVING's):
%     register_files('t1.nii.gz', 'template.nii.gz', 'out/t1');
%     % plastimatch warp --input labels.nii.gz --xf out/t1_displacement.nii.gz
%     %   --fixed t1.nii.gz --interpolation nn --output labels_on_t1.nii.gz
%
%   NaN voxels (a background some pipelines write) are outside the image,
%   as register_volumes says: FIXED's are no points, and neither file's
%   count in its intensity range.
%
%   Errors (register_files:badInput) name the argument or the file (one
%   with Inf or -Inf voxels, with their count, or of NaN alone).
%
%   See also register_volumes, warp_file, image_read, dicom_read, nifti_write, metaimage_write.
  if nargin < 3
    error('register_files:badInput', 'register_files: FIXED_FILE, MOVING_FILE and OUT are needed');
  end
  if nargin < 4
    opts = struct();
  end
  names = {'FIXED_FILE', fixed_file; 'MOVING_FILE', moving_file; 'OUT', out};
  for k = 1:rows(names)
    if ~ischar(names{k, 2}) || isempty(names{k, 2}) || rows(names{k, 2}) ~= 1
      error('register_files:badInput', 'register_files: %s must be a file name', names{k, 1});
    end
  end
  if ~isstruct(opts)
    error('register_files:badInput', 'register_files: OPTS must be a struct');
  end
  if ~isfield(opts, 'inverse')
    opts.inverse = false;
  end
  if ~isfield(opts, 'format')
    opts.format = 'nifti';
  end
  if ~ischar(opts.format) || ~any(strcmp(opts.format, {'nifti', 'mha'}))
    error('register_files:badInput', 'register_files: OPTS.format must be ''nifti'' or ''mha''');
  end
  targets = outputNames(out, opts.inverse, opts.format);
  checkWritable(targets);

  [fixed, info] = image_read(fixed_file);
  [moving, moving_info] = image_read(moving_file);
  fixed = spatialVolume(fixed, fixed_file);
  moving = spatialVolume(moving, moving_file);
  checkValues(fixed, fixed_file);
  checkValues(moving, moving_file);
  if ~isfield(opts, 'fixed_affine')
    opts.fixed_affine = info.affine;
  end
  if ~isfield(opts, 'moving_affine')
    opts.moving_affine = moving_info.affine;
  end
  result = register_volumes(fixed, moving, opts);
  result.fixed_info = info;
  clear fixed moving;

  image_write(targets.registered, single(result.registered), info);
  L = result.fixed_affine(1:3, 1:3);
  writeField(targets.displacement, itkField(result.displacement, @(u) world_axes(u, L, result.voxel_size)), info, ...
             opts.format);
  writeItkAffine(targets.affine, result.world_affine);
  written = {targets.registered, targets.displacement, targets.affine};
  if opts.inverse
    writeField(targets.inverse, itkField(result.inverse, @(u) u), moving_info, opts.format);
    written{end + 1} = targets.inverse;
  end
  result.files = written;
  verbose = ~isfield(opts, 'verbose') || opts.verbose;
  if verbose
    printf('written:\n');
    printf('  %s\n', written{:});
  end
end

% The output files' names: OUT_registered.nii.gz, ... or, for a folder,
% registered.nii.gz, ... inside it (.mha for MetaImage).
function t = outputNames(out, inverse, format)
  ext = '.nii.gz';
  if strcmp(format, 'mha')
    ext = '.mha';
  end
  if out(end) == '/' || out(end) == filesep || isfolder(out)
    stem = @(name) fullfile(out, name);
  else
    stem = @(name) [out '_' name];
  end
  t.registered = stem(['registered' ext]);
  t.displacement = stem(['displacement' ext]);
  t.affine = stem('affine.txt');
  if inverse
    t.inverse = stem(['inverse' ext]);
  end
end

% Before any work: the folder exists and takes a file, and no output
% names a folder.
function checkWritable(targets)
  files = struct2cell(targets);
  folder = fileparts(files{1});
  if isempty(folder)
    folder = '.';
  end
  if ~isfolder(folder)
    error('register_files:badInput', 'register_files: the output folder %s does not exist', folder);
  end
  for k = 1:numel(files)
    if isfolder(files{k})
      error('register_files:badInput', 'register_files: the output %s is a folder', files{k});
    end
  end
  probe = fullfile(folder, sprintf('.register_files-probe-%d', getpid()));
  [fid, msg] = fopen(probe, 'w');
  if fid < 0
    error('register_files:badInput', 'register_files: cannot write in the output folder %s: %s', folder, msg);
  end
  fclose(fid);
  unlink(probe);
end

% The spatial volume of a file: 3-D, or 4-D and more with one volume.
function v = spatialVolume(v, file)
  n = size(v);
  if numel(n) > 3 && prod(n(4:end)) > 1
    error('register_files:badInput', 'register_files: %s holds %d volumes (%s); one 3-D volume is registered', ...
          file, prod(n(4:end)), mat2str(n));
  end
  n(end + 1:3) = 1;
  v = reshape(v, n(1:3));
end

% NaN voxels are outside the image (register_volumes); an infinite one,
% or an image of NaN alone, is refused here by the file's name.
function checkValues(v, file)
  if isfloat(v)
    infinite = nnz(isinf(v));
    if infinite > 0
      error('register_files:badInput', ['register_files: %s holds %d voxels of Inf or -Inf (NaN voxels are read ' ...
                                        'as outside the image; an infinite one is no intensity)'], file, infinite);
    end
    if all(isnan(v(:)))
      error('register_files:badInput', 'register_files: %s has no finite voxel (all are NaN)', file);
    end
  end
end

% A displacement X x Y x Z x 3 as the vector field ITK-based tools read:
% X x Y x Z x 1 x 3 single, LPS; WORLD takes a slab's displacements (one
% row a voxel) to the world's (RAS) axes. A slab of z-planes at a time:
% no copy of the field in doubles is made.
function f = itkField(d, world)
  n = size(d);
  n(end + 1:4) = 1;
  f = zeros([n(1:3) 1 3], 'single');
  slabs = voxel_slabs(n);
  for s = 1:rows(slabs)
    z = slabs(s, 1):slabs(s, 2);
    w = world(reshape(d(:, :, z, :), [], 3));
    w(:, 1:2) = -w(:, 1:2);
    f(:, :, z, 1, :) = reshape(single(w), [n(1:2) numel(z) 1 3]);
  end
end

% A vector field X x Y x Z x 1 x 3 (LPS mm) as NIfTI (intent vector) or as
% MetaImage's 3-component vector image.
function writeField(file, f, info, format)
  if strcmp(format, 'mha')
    n = size(f);
    metaimage_write(file, reshape(f, [n(1:3) 3]), info, struct('channels', true));
  else
    nifti_write(file, f, info, struct('intent_code', 1007, 'intent_name', 'displacement', 'units', 'mm'));
  end
end

% An affine between world (RAS) points as ITK's transform file, which maps
% fixed points to moving ones in LPS: diag(-1, -1, 1) W diag(-1, -1, 1).
function writeItkAffine(file, W)
  flip = diag([-1 -1 1 1]);
  L = flip * W * flip;
  text = sprintf(['#Insight Transform File V1.0\n#Transform 0\nTransform: AffineTransform_double_3_3\n' ...
                  'Parameters: %s\nFixedParameters: 0 0 0\n'], ...
                 sprintf('%.17g ', [reshape(L(1:3, 1:3)', 1, 9), L(1:3, 4)']));
  text = strrep(text, sprintf(' \nFixed'), sprintf('\nFixed'));
  write_text_file(file, text);
end
