function register_pair()
% register_pair  One pair of a cohort: register_files into a folder, then
% the QC picture and the pair's figures.
%
%   Takes every name from the environment, so that none passes through a
%   shell or Octave's parser: CUBETOOLS_FIXED, CUBETOOLS_MOVING, CUBETOOLS_OUT
%   (a folder, which receives registered.nii.gz, displacement.nii.gz,
%   affine.txt as `make register` writes them, and qc.png),
%   CUBETOOLS_MEASURE ('power' or 'mi'; empty for the default),
%   CUBETOOLS_THREADS (the threads of this pair), CUBETOOLS_STAGE ('affine'
%   for the affine stage alone: no iteration at the levels; else the whole
%   registration), CUBETOOLS_FIGURES (a file
%   that receives the figures, one "key<TAB>value" a line) and
%   CUBETOOLS_ERROR (a file that receives the message of a failure). Exits
%   1 on a failure, whose message names the file.
  try
    files = struct();
    for name = {'FIXED', 'MOVING', 'OUT', 'FIGURES', 'ERROR'}
      files.(lower(name{1})) = getenv(['CUBETOOLS_' name{1}]);
      if isempty(files.(lower(name{1})))
        error('register_pair:badInput', 'register_pair: CUBETOOLS_%s is not set', name{1});
      end
    end
  catch err
    fprintf(stderr, '%s\n', err.message);
    exit(1);
  end
  try
    opts = struct();
    measure = getenv('CUBETOOLS_MEASURE');
    if ~isempty(measure)
      opts.measure = measure;
    end
    if strcmp(getenv('CUBETOOLS_STAGE'), 'affine')
      opts.iterations = 0;
    end
    threads = str2double(getenv('CUBETOOLS_THREADS'));
    if isfinite(threads) && threads >= 1
      opts.threads = floor(threads);
    end
    out = files.out;
    if out(end) ~= '/'
      out = [out '/'];
    end
    started = tic();
    result = register_files(files.fixed, files.moving, out, opts);
    seconds = toc(started);
    jac = result.jacobian;
    qc_picture([out 'qc.png'], nifti_read(files.fixed), result.registered, jac);
    figures = sprintf(['seconds\t%.3f\nfinal_measure\t%.17g\nfolded\t%d\n' ...
                       'jacobian_min\t%.17g\njacobian_max\t%.17g\n'], ...
                      seconds, result.measure(end), nnz(jac <= 0), min(jac(:)), max(jac(:)));
    write_whole(files.figures, figures);
  catch err
    message = err.message;
    fprintf(stderr, 'register_pair: %s\n', message);
    try
      write_whole(files.error, sprintf('%s\n', message));
    catch
    end
    exit(1);
  end
end

% TEXT into FILE under a temporary name, then renamed: whole or not at all.
function write_whole(file, text)
  temp = sprintf('%s.partial-%d', file, getpid());
  [fid, msg] = fopen(temp, 'w');
  if fid < 0
    error('register_pair:cannotWrite', 'cannot write %s: %s', file, msg);
  end
  count = fwrite(fid, text, 'char');
  ok = fclose(fid) == 0 && count == numel(text);
  if ok
    [err, msg] = rename(temp, file);
    ok = err == 0;
  end
  if ~ok
    unlink(temp);
    error('register_pair:cannotWrite', 'cannot write %s: %s', file, msg);
  end
end
