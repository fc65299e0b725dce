program P30ObjList;
{ A list of objects of different types, walked through a virtual method;
  an object owning a linked list. }
type
  PItem = ^TItem;
  TItem = object
    Next: PItem;
    constructor Init;
    function Describe: STRING; virtual;
    function Weight: LONGINT; virtual;
  end;
  PBook = ^TBook;
  TBook = object(TItem)
    Pages: LONGINT;
    constructor Init(p: LONGINT);
    function Describe: STRING; virtual;
    function Weight: LONGINT; virtual;
  end;
  PStone = ^TStone;
  TStone = object(TItem)
    Kilos: LONGINT;
    constructor Init(k: LONGINT);
    function Describe: STRING; virtual;
    function Weight: LONGINT; virtual;
  end;
  TBag = object
    First: PItem;
    Count: LONGINT;
    procedure Init;
    procedure Add(p: PItem);
    function Total: LONGINT;
    procedure List;
  end;

constructor TItem.Init;
begin
  Next := nil;
end;

function TItem.Describe: STRING;
begin
  Describe := 'item';
end;

function TItem.Weight: LONGINT;
begin
  Weight := 1;
end;

constructor TBook.Init(p: LONGINT);
begin
  inherited Init;
  Pages := p;
end;

function TBook.Describe: STRING;
var
  s: STRING;
begin
  Str(Pages, s);
  Describe := 'book of ' + s + ' pages';
end;

function TBook.Weight: LONGINT;
begin
  Weight := Pages div 100 + 1;
end;

constructor TStone.Init(k: LONGINT);
begin
  inherited Init;
  Kilos := k;
end;

function TStone.Describe: STRING;
begin
  Describe := 'stone';
end;

function TStone.Weight: LONGINT;
begin
  Weight := Kilos * 1000;
end;

procedure TBag.Init;
begin
  First := nil;
  Count := 0;
end;

procedure TBag.Add(p: PItem);
begin
  p^.Next := First;
  First := p;
  Count := Count + 1;
end;

function TBag.Total: LONGINT;
var
  p: PItem;
  t: LONGINT;
begin
  t := 0;
  p := First;
  while p <> nil do
  begin
    t := t + p^.Weight;
    p := p^.Next;
  end;
  Total := t;
end;

procedure TBag.List;
var
  p: PItem;
begin
  p := First;
  while p <> nil do
  begin
    WriteLn(p^.Describe, ' (', p^.Weight, ')');
    p := p^.Next;
  end;
end;

var
  bag: TBag;
begin
  bag.Init;
  bag.Add(New(PBook, Init(350)));
  bag.Add(New(PStone, Init(2)));
  bag.Add(New(PItem, Init));
  bag.Add(New(PBook, Init(90)));
  bag.List;
  WriteLn(bag.Count, ' items weigh ', bag.Total);
end.
