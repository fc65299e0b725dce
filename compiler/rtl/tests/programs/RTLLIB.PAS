library RTLLIB;

{ A DLL: loading it runs the initialisation and finalisation parts, which
  must return to the loader instead of ending the process. }

function Twice(n: LONGINT): LONGINT; stdcall;
begin
  Twice := n * 2;
end;

exports Twice;

begin
end.
