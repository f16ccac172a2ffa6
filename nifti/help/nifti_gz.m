function varargout = nifti_gz(varargin)
% nifti_gz  gzip streams for nifti_read and nifti_write (the toolbox's zlib helper).
%
%   BYTES = nifti_gz('read', FILE, COUNT)
%   nifti_gz('write', FILE, HEAD, DATA)
%
%   A MEX module built with the others (make, or build_mex; in the package,
%   by pkg install), through zlib in the calling process: no gzip program,
%   no shell, no temporary files. This file is its help, kept beside the
%   module; the module is what runs.
%
%   'read': the first COUNT bytes of FILE's unpacked stream (uint8, 1 x N;
%   fewer when the stream ends before). A stream that ends within 1 MiB
%   after them is read to its end, so that its checksum and length are
%   checked.
%
%   'write': writes FILE as the gzip stream of HEAD's bytes followed by
%   DATA's bytes in memory order (HEAD uint8; DATA real, full numeric or
%   logical).
%
%   Errors (nifti_gz:badInput, nifti_gz:cannotRead, nifti_gz:cannotWrite,
%   nifti_gz:outOfMemory) name the file.
%
%   See also nifti_read, nifti_write.
  error('nifti_gz:notBuilt', ['nifti_gz: the module is not built or not on the path (this is its help ' ...
                              'file): build it with make or build_mex']);
end
