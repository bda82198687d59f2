function delete_if_there(path)
% Deletes the file PATH if it exists (the demos' tests clean up their pictures).
  if exist(path, 'file')
    delete(path);
  end
end
