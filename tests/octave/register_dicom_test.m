function status = register_dicom_test(python)
% A registration from DICOM series gives the displacement of the same
% registration from their NIfTI twins: FIXED, a small brain (real_pairs'
% scale_16 case at 4 mm) on int16, written as a series by plastimatch;
% MOVING, its warped copy, int16 with a scale, written by pydicom in
% shuffled files. dicom_read gives plastimatch's series of a float brain
% as the file it came from, to a step of DICOM's stored values
% (plastimatch rescales floats onto int16).
  if nargin < 1
    python = 'python3';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  st = nifti_run(python, {fullfile(here, '..', 'python', 'real_pairs.py'), dir, 'scale_16', '--scale', '4'});
  check('the pair is made', st == 0);
  brain = fullfile(dir, 'scale_16', 'fixed.nii.gz');
  moving = fullfile(dir, 'scale_16', 'moving.nii.gz');
  script = fullfile(here, '..', 'python', 'dicom_series.py');
  fixed = fullfile(dir, 'fixed_int16.nii.gz');
  check('nibabel writes FIXED on int16', nifti_run(python, {script, 'int16', brain, fixed}) == 0);
  brain_series = fullfile(dir, 'brain series');
  fixed_series = fullfile(dir, 'fixed series');
  moving_series = fullfile(dir, 'moving series');
  for c = {brain, brain_series; fixed, fixed_series}'
    [st, out] = nifti_run('plastimatch', {'convert', '--input', c{1}, '--output-dicom', c{2}});
    check(['plastimatch writes a series of ' c{1}], st == 0);
    if st ~= 0
      disp(out);
    end
  end
  st = nifti_run(python, {fullfile(here, '..', 'python', 'dicom_series.py'), 'from', moving, moving_series, ...
                          '--shuffle'});
  check('pydicom writes MOVING as a series', st == 0);

  [f, fi] = nifti_read(brain);
  [d, di] = dicom_read(brain_series);
  step = max(di.slope);
  check(sprintf('plastimatch''s series: FIXED''s values to a step of its slope (%.2g, the step %.2g)', ...
                max(abs(d(:) - double(f(:)))), step), isequal(size(d), size(f)) && ...
        max(abs(d(:) - double(f(:)))) <= step * (1 + 1e-6));
  check('plastimatch''s series: FIXED''s affine', max(abs(di.affine(:) - fi.affine(:))) < 1e-4);
  [f, fi] = nifti_read(fixed);
  [d, di] = dicom_read(fixed_series);
  check('plastimatch''s series of int16: FIXED''s values and affine', isequal(d, f) && ...
        max(abs(di.affine(:) - fi.affine(:))) < 1e-4);
  [m, mi] = nifti_read(moving);
  [e, ei] = dicom_read(moving_series);
  % The scale is stored with 12 digits, the twin's in single precision.
  check('pydicom''s series: MOVING''s scaled values and affine', strcmp(class(e), 'double') && ...
        max(abs(e(:) - m(:))) <= 1e-10 * max(abs(m(:))) && max(abs(ei.affine(:) - mi.affine(:))) < 1e-4);

  opts = struct('verbose', false, 'iterations', 15, 'affine_iterations', 10, 'levels', 2);
  twins = register_files(fixed, moving, fullfile(dir, 'twins'), opts);
  files = sort(readdir(moving_series)(3:end));
  series = register_files(fixed_series, fullfile(moving_series, files{1}), fullfile(dir, 'series'), opts);
  gap = max(abs(series.displacement(:) - twins.displacement(:)));
  check(sprintf('the series'' displacement is the twins'' (%.2g mm apart)', gap), gap < 0.01);
  check('the series'' files are written with FIXED''s affine', ...
        all(cellfun(@(f) exist(f, 'file') == 2, series.files)) && ...
        max(abs(nifti_read_affine(series.files{2}) - di.affine)(:)) < 1e-5);
  status = check_summary();
end

function A = nifti_read_affine(file)
  [~, info] = nifti_read(file);
  A = info.affine;
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
