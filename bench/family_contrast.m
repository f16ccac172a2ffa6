function family_contrast(root, names, swap)
% family_contrast  The contrast check's figures on pairs (each a folder
% with fixed.nii.gz and moving.nii.gz: family members, family_contrast.py's
% pairs): one line a pair, tab-separated: pair, order ('fm', or 'mf' with
% the two swapped when SWAP), correlation, correlation ratio, linear share
% (contrast_agreement's, after the affine stage under the binned power),
% the measure the default would use.
%
%   family_contrast(ROOT, NAMES, SWAP)
  if ischar(names)
    names = strsplit(strtrim(fileread(names)), "\n");
  end
  if nargin < 3
    swap = false;
  end
  orders = {'fm'};
  if swap
    orders = {'fm', 'mf'};
  end
  for k = 1:numel(names)
    name = strtrim(names{k});
    if isempty(name)
      continue;
    end
    d = fullfile(root, name);
    [f, fi] = nifti_read(fullfile(d, 'fixed.nii.gz'));
    [m, mi] = nifti_read(fullfile(d, 'moving.nii.gz'));
    for o = orders
      if strcmp(o{1}, 'mf')
        [f, m] = deal(m, f);
        [fi, mi] = deal(mi, fi);
      end
      opts = struct('fixed_affine', fi.affine, 'moving_affine', mi.affine, 'measure', 'power', ...
                    'iterations', 0, 'threads', 6, 'verbose', true);
      % evalc keeps what was printed before an error.
      text = evalc('try, register_volumes(f, m, opts); catch err, disp(err.identifier); end');
      used = 'power';
      if ~isempty(strfind(text, 'register_volumes:contrast'))
        used = 'mi';
      end
      t = regexp(text, 'correlation ([-0-9.]+), correlation ratio ([-0-9.]+), linear share ([-0-9.]+)', 'tokens');
      t = [t{:}];
      if isempty(t)
        t = {'NaN', 'NaN', 'NaN'};
      end
      printf('%s\t%s\t%s\t%s\n', name, o{1}, strjoin(t, '\t'), used);
      fflush(stdout);
    end
  end
end
