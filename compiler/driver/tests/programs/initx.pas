unit InitX;
interface
procedure Note(const s: string);
function Trail: string;
implementation
var log: string;
procedure Note(const s: string); begin log := log + s + ';' end;
function Trail: string; begin Trail := log end;
begin
  log := '';
  writeln('InitX starts');
end.
