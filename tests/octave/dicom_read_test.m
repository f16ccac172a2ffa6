function status = dicom_read_test(python)
% dicom_read on series that pydicom writes (and the DICOM toolkit's
% converter compresses), each against its NIfTI twin from nibabel: oblique,
% sagittal and coronal slices, stored out of order under random names,
% signed and unsigned, rescaled, every transfer syntax read, a tilted
% gantry, one slice; the same volume from the folder, one of its files and
% a list of them. Series that must be refused are refused naming the file
% and the field.
  if nargin < 1
    python = 'python3';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  check('pydicom writes the series', nifti_run(python, {fullfile(here, '..', 'python', 'dicom_series.py'), dir}) == 0);

  good = fullfile(dir, 'good');
  names = sort(readdir(good)(3:end));
  check('every syntax has its case (JPEG ones need gdcmconv)', numel(names) >= 8);
  for k = 1:numel(names)
    name = names{k};
    [t, ti] = nifti_read(fullfile(good, name, 'twin.nii.gz'));
    try
      [v, info] = dicom_read(fullfile(good, name, 'series'));
    catch err
      check([name ': read (' err.message ')'], false);
      continue;
    end
    [t, ta] = onGrid(t, ti.affine, info.affine);
    check([name ': the twin''s grid up to the slices'' order'], ~isempty(t));
    check([name ': the twin''s class'], strcmp(class(v), class(t)));
    check([name ': the twin''s values'], isequal(v, t));
    % DICOM stores the geometry with 12 digits here, the twin's sform in
    % single precision.
    check([name ': the twin''s affine'], max(abs(info.affine(:) - ta(:))) < 1e-7 * max(abs(ta(:))));
    check([name ': voxel size and pixdim'], max(abs(info.voxel_size - sqrt(sum(ta(1:3, 1:3) .^ 2)))) < 1e-6 && ...
          isequal(info.pixdim([1 5:8]), [1 1 1 1 1]) && isequal(info.dim, [size(v, 1), size(v, 2), size(v, 3)]));
    check([name ': one file a slice, in order'], numel(info.files) == size(v, 3) && ...
          isequal(info.dim, [ti.dim(1:2), size(v, 3)]));
  end

  % One file of a series, or a list of its files, gives the folder's volume.
  series = fullfile(good, 'oblique_int16', 'series');
  [v, info] = dicom_read(series);
  files = sort(readdir(series)(3:end));
  [w, wi] = dicom_read(fullfile(series, files{end}));
  check('one file of the series: the whole series', isequal(v, w) && isequal(wi.affine, info.affine));
  [w, wi] = dicom_read(fullfile(series, files(end:-1:1)));
  check('a list of files: the series', isequal(v, w) && isequal(wi.affine, info.affine));
  [w, wi] = dicom_read(fullfile(series, files(1:end - 1)));
  check('a list of files: those only', isequal(wi.files, info.files(~strcmp(info.files, fullfile(series, files{end})))));
  [~, info] = dicom_read(fullfile(good, 'rescaled_uint16', 'series'));
  check('rescaled: slope and intercept per slice', all(info.slope == 0.5) && all(info.intercept == -100));
  nifti_write(fullfile(dir, 'from dicom.nii.gz'), v, wi);
  [u, ui] = nifti_read(fullfile(dir, 'from dicom.nii.gz'));
  check('nifti_write takes the INFO', max(abs(ui.affine(:) - wi.affine(:))) < 1e-5 && isequal(u, v(:, :, 1:end)));

  % Two series in one folder: the first by file name, or the one named.
  two = fullfile(dir, 'bad', 'two_series');
  uids = strsplit(strtrim(fileread(fullfile(two, 'series.txt'))), "\n");
  first = nifti_read(fullfile(two, 'first.nii.gz'));
  second = nifti_read(fullfile(two, 'second.nii.gz'));
  [v, info] = dicom_read(two);
  check('two series: the first found', isequal(v, first) && strcmp(info.series, uids{1}) && ...
        isequal(sort(info.series_found), sort(uids)));
  v = dicom_read(two, struct('series', uids{2}));
  check('two series: the one named', isequal(v, second));
  v = dicom_read(fullfile(two, 'b_002.dcm'));
  check('two series: a file''s own', isequal(v, second));

  bad = fullfile(dir, 'bad');
  empty = fullfile(dir, 'empty');
  mkdir(empty);
  cases = {
    'missing slice',     {fullfile(bad, 'missing_slice')}, {'slice002.dcm', 'slice004.dcm', 'ImagePositionPatient', 'missing'}
    'uneven spacing',    {fullfile(bad, 'uneven_spacing')}, {'slice003.dcm', 'slice004.dcm', 'ImagePositionPatient', 'uneven'}
    'mixed orientation', {fullfile(bad, 'mixed_orientation')}, {'slice002.dcm', 'ImageOrientationPatient'}
    'one position',      {fullfile(bad, 'one_position')}, {'slice004.dcm', 'slice005.dcm', 'ImagePositionPatient'}
    'JPEG 2000',         {fullfile(bad, 'jpeg2000')}, {'slice000.dcm', 'TransferSyntaxUID', 'JPEG 2000', '1.2.840.10008.1.2.4.90'}
    'unknown series',    {two, struct('series', '1.2.3.4')}, {two, '1.2.3.4', uids{1}, uids{2}}
    'file of another',   {fullfile(two, 'a_001.dcm'), struct('series', uids{2})}, {'a_001.dcm', uids{1}, uids{2}}
    'no DICOM file',     {empty}, {empty, 'no DICOM file'}
    'not a file',        {fullfile(dir, 'none')}, {fullfile(dir, 'none')}
  };
  for k = 1:rows(cases)
    try
      dicom_read(cases{k, 2}{:});
      check(['refused: ' cases{k, 1}], false);
    catch err
      named = all(cellfun(@(s) ~isempty(strfind(err.message, s)), cases{k, 3}));
      if ~named
        printf('  %s: %s\n', cases{k, 1}, err.message);
      end
      check(['refused naming the file and the field: ' cases{k, 1}], ...
            strncmp(err.identifier, 'dicom_read:', 11) && named);
    end
  end
  status = check_summary();
end

% A volume T with affine A on the grid of affine B, when the two grids
% differ by a reversal of axes alone (B's voxels in A's order): T's values
% in B's order, and A restated for them; empty otherwise.
function [t, a] = onGrid(t, A, B)
  M = A \ B;
  n = size(t);
  n(end + 1:3) = 1;
  a = B;
  D = diag(M(1:3, 1:3))';
  if max(max(abs(M(1:3, 1:3) - diag(D)))) > 1e-6 || any(abs(abs(D) - 1) > 1e-6)
    t = [];
    return;
  end
  for ax = find(D < 0)
    t = flip(t, ax);
  end
  flipped = D < 0;
  S = diag([1 - 2 * flipped, 1]);
  S(1:3, 4) = (flipped .* (n - 1))';
  a = A * S;
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
